// Signals and the terminal during an engine run.
//
// The engine is a library first: unless its caller asks (the command-line
// driver does), a run installs no signal handler and leaves the terminal
// alone. When asked, a run installs `sigterm_handler` for SIGINT, SIGTERM and
// SIGXCPU (and SIGQUIT in interactive runs), saving the dispositions it
// replaces, and puts an interactive terminal on standard input into raw mode
// for the key commands; the end of the run puts both back. The handler
// records each signal in the run state's signal words (received_sigterm,
// received_nb_signals), which the loop and the I/O interrupt callback read;
// the fourth signal of a run ends the process at once with status 123.
#pragma once

// Exit status of the process after the fourth signal of a run.
inline constexpr int kHardExitStatus = 123;

// Set-up at the start of a run. `requested`: the caller asked for handlers
// and the terminal (otherwise nothing is touched). `quiet`: a "-d" run, which
// neither changes the terminal nor handles SIGQUIT.
void signals_begin_run(bool requested, bool quiet);

// Puts the terminal back into the state it had before the run, if the run
// changed it. Async-signal-safe; may be called any number of times.
void signals_restore_terminal();

// End of a run: puts the terminal back and restores every signal disposition
// the run replaced. Safe to call when nothing was installed.
void signals_end_run();

// The handler installed for the run's signals.
void sigterm_handler(int sig);

// One key from standard input without waiting, or -1 when none is waiting,
// at end of input, or when the run does not read the terminal (not asked, or
// a quiet run).
int read_key();

// True while the run has handlers installed (between signals_begin_run with
// `requested` and signals_end_run).
bool signals_installed();
