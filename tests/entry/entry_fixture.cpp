// Camera fixtures for the entry point tests.
