// SPDX-License-Identifier: GPL-2.0-or-later
// Signals while the PC runs on a terminal.
//
// SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGTSTP end the run cleanly (the host
// polls `ending_signal` and winds down, restoring the terminal). While they
// are held (the program's critical part: the drive takes or programs its
// firmware) they are blocked: they stay pending, neither end nor stop the
// process, and are noted once released. SIGWINCH is noted for the renderer.
// A crash restores the terminal before the process dies. This file is the
// one owner of the signals that end the process: others register what must
// still happen then (last_write_add).
#pragma once

#include <string>

namespace kestrivo::terminal {

// Installs the handlers (once per process; later calls do nothing).
void install_signal_handlers();

// Holds the five ending signals back (blocked on this thread, the one that
// runs the program) or releases them; releasing delivers those that came
// meanwhile, so ending_signal() shows them at once.
void hold_ending_signals(bool held);
bool ending_signals_held();

// The ending signal that came (the lowest number when several did), or 0.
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

// A last write: `bytes` (at most 40) written to `fd`, opened beforehand, when
// the process is ended by a signal the run cannot wind down from: a crash,
// or one whose default ends the process and which the terminal does not
// hold (SIGUSR1, SIGPIPE, SIGALRM, real-time signals, ...). From the first
// one on, those signals are caught (the ignored ones stay ignored) and,
// after the writes, end the process as they would have. Returns the slot,
// or -1 when all are taken (fd is closed then). Safe from several threads.
int last_write_add(int fd, const std::string &bytes);
// The write is not made any more, and its descriptor is closed.
void last_write_remove(int slot);

}  // namespace kestrivo::terminal
