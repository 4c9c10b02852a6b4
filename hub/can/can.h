// CAN link: the frame record exchanged with the CAN device, the transmit ring and its thread, and the
// receive thread with its routing by sender node.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hub/core/sem.h"

// One frame as the CAN device reads and writes it: 16 bytes. `id` is in the processor's own byte order
// (the one field that is); `data` is in bus order. Bytes of `data` at and beyond `length` mean nothing.
struct CanFrame {
    std::uint32_t id;
    std::uint8_t length;
    std::uint8_t data[8];
    std::uint8_t spare[3];
};
static_assert(sizeof(CanFrame) == 16);
static_assert(offsetof(CanFrame, id) == 0);
static_assert(offsetof(CanFrame, length) == 4);
static_assert(offsetof(CanFrame, data) == 5);
static_assert(offsetof(CanFrame, spare) == 13);

// Device request: stores the controller's status word (0 once initialised) through a pointer to a
// 32-bit integer.
constexpr unsigned long CAN_READ_INIT_STATUS = 0;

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
void *can_rx_thread(void *arg);

// Routes a received frame by its node number: 7 to canRxQsd, 3 to canRxDisplay while `display` is true.
void canReciveMessage(const CanFrame *frame);

// Message handlers of the two nodes (hub/machine).
void canRxQsd(const CanFrame *frame);
void canRxDisplay(const CanFrame *frame);
