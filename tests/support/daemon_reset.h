// One way back to a fresh daemon for every in-process test, fuzz target and benchmark, so that none
// of them starts from what the one before left behind.
#pragma once

// Brings the daemon's globals back to their state before start-up, with start-up's CAN routing and the
// TCP server's own first step done (machine name set, family word "not initialised"): the settings
// (defaults), the CPU node's record and facts, the calibration time, the PC status and its send log,
// the hub-to-PC image, both display lines' acknowledgement state ("nothing asked"), the transmit ring
// (empty, slots zeroed) and the threads' run flags. The PC's link stays as it was (a link given up after a
// failed send is whole again), and nothing is sent on it.
//
// Call it with a platform bound and no daemon thread running: the acknowledgement state is private
// to the report code, so it is reached the daemon's own way, by a display clear that logs one line.
void reset_daemon_globals();
