// CAN link: the transmit ring and its thread, and the receive thread with its routing by sender node.
// The frame record itself is the device's (hub/wire/devices.h).
#pragma once

#include <sys/time.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "hub/core/sem.h"
#include "hub/wire/devices.h"

// Run status of the worker threads.
constexpr std::int32_t ThreadRun = 1;
constexpr std::int32_t ThreadStop = 2;

// --- Transmit ring -------------------------------------------------------------------------------------
constexpr unsigned CanTxSlots = 32;

// The ring and its indices. CanTxSem guards CanTxBufId, the slot being filled and CanTxThStatus.
// canSendMessage (any thread) is the only writer of CanTxBufId and of the slots; can_tx_thread is the
// only writer of CanTxBufIdTx, which it publishes under CanTxSem so producers see the slot freed.
extern CanFrame CanTxBuf[CanTxSlots];
extern std::uint32_t CanTxBufId;
extern std::uint32_t CanTxBufIdTx;
extern Semaphore CanTxSem;
extern std::int32_t CanTxThStatus;
// Posted once per queued frame (and to deliver a stop request): the transmit thread sleeps on it while
// the ring is empty instead of spinning.
extern WakeSignal CanTxWake;
// Frames the CAN device refused (each dropped). Written by can_tx_thread, read by anyone.
extern std::atomic<std::uint32_t> CanTxWriteFailures;

// Copies id, length and the first `length` data bytes of *frame into the ring. A full ring (31 frames
// waiting) drops the frame and prints "@". Never blocks beyond CanTxSem; the caller keeps its record.
int canSendMessage(const CanFrame *frame);

// Thread entry; arg points to the CAN descriptor. Writes queued frames in order, one 16-byte write
// each, and sleeps while nothing is queued.
void *can_tx_thread(void *arg);

// --- Receive -------------------------------------------------------------------------------------------
// CanRxSem guards CanRxThStatus.
extern Semaphore CanRxSem;
extern std::int32_t CanRxThStatus;

// Thread entry; arg points to the CAN descriptor. Polls (10 s) and drains the device, routing each frame.
// A device that fails (an error or hang-up event, a failed poll or read, readiness without a frame) is
// polled again only after a second, and reported on standard error once per run of failures.
void *can_rx_thread(void *arg);

// What the receive thread does with a frame from one node; the frame is a copy valid for the call.
using CanFrameHandler = void (*)(const CanFrame *frame);

// Routes a received frame by its node number: 7 to the CPU node's handler, 3 to the display node's while
// `display` is true; a node without a handler is not listened to.
void canReciveMessage(const CanFrame *frame);

// The handlers of the two nodes the hub listens to, given by start-up before the receive thread exists
// (and by tests before they route frames). Not to be changed while the receive thread runs.
void can_rx_set_handlers(CanFrameHandler cpu_node, CanFrameHandler display_node);

// --- The module's counts -------------------------------------------------------------------------------
// The CAN module counts the frames it loses or refuses and the bus-off events since it was loaded, and
// gives them in Paths.can_counts ("name value" lines). Its own log lines stay off the board's console,
// which holds interrupts off while it prints; the receive thread looks at the counts instead and says
// on standard error and (with `syslog`) the system log what grew.
constexpr unsigned CanCountsPeriodSeconds = 5;
constexpr std::size_t CanCountKinds = 5;

class CanCountsWatch {
  public:
    // Reads the counts if CanCountsPeriodSeconds have passed since the last look (at once the first
    // time, or when the clock went back) and logs one line per count that grew since the look before.
    // The first counts read are where it starts from: what came before the daemon is in the kernel's
    // log. A file that is missing or cannot be read says nothing; a count that went down (the module
    // loaded again) counts from 0.
    void check();

  private:
    bool looked_ = false;
    struct timeval last_ = {};
    std::array<bool, CanCountKinds> known_ = {};
    std::array<std::uint32_t, CanCountKinds> counts_ = {};
};
