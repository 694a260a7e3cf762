// Fixture-driven entry point tests.
