// Signals while the PC runs on a terminal.
//
// SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGTSTP end the run cleanly (the host
// polls `ending_signal` and winds down, restoring the terminal) -- except
// while the lock is set: from the moment the program hooks the keyboard
// interrupt to keep Ctrl-Alt-Del away (device choice, transfer, countdown)
// until it unhooks it, nothing may end or stop the program, so they are
// ignored. SIGWINCH is noted for the renderer. A crash restores the terminal
// before the process dies.
#pragma once

#include <string>

namespace kestrivo::terminal {

// Installs the handlers (once per process; later calls do nothing).
void install_signal_handlers();

// While locked the five ending signals are ignored; one that came before the
// lock was set is dropped with it.
void set_signal_lock(bool locked);
bool signal_lock();

// The ending signal that came while unlocked, or 0.
int ending_signal();
void clear_ending_signal();

// True once after the window size changed.
bool take_resize();
// Whether a resize waits to be taken, without taking it.
bool resize_pending();

// What a crash or exit must do to give the terminal back: the tty modes of
// `fd` as they are now, taken before the terminal is changed, and then the
// string that leaves the full-screen mode.
void save_emergency_modes(int fd);
void arm_emergency_restore(const std::string &sequence);
void clear_emergency_restore();

}  // namespace kestrivo::terminal
