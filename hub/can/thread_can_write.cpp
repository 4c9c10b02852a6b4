// CAN transmit ring: every frame the daemon sends is queued here and written by one thread, in order.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "hub/can/can.h"
#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/core/threads.h"
#include "hub/wire/can_catalogue.h"

CanFrame CanTxBuf[CanTxSlots];
std::uint32_t CanTxBufId = 0;
std::uint32_t CanTxBufIdTx = 0;
Semaphore CanTxSem;
std::int32_t CanTxThStatus = ThreadRun;
WakeSignal CanTxWake;
std::atomic<std::uint32_t> CanTxWriteFailures{0};

namespace {

constexpr std::uint32_t RingMask = CanTxSlots - 1;

bool ring_full() { return ((CanTxBufIdTx - 1) & RingMask) == CanTxBufId; }
bool ring_empty() { return CanTxBufIdTx == CanTxBufId; }

// The frame log has no line end: whatever is printed next continues the line.
void log_frame(const CanFrame &frame)
{
    // The nodes' command identifiers are not logged.
    if (frame.id == CAN_ID_DISPLAY_COMMAND || frame.id == CAN_ID_HUB_COMMAND)
        return;
    if (!Hub_Config.verbose && !Hub_Config.syslog)
        return;
    std::vector<std::string> block{
        strprintf("Writing. Id: %ld, length: %d, data: ", static_cast<long>(frame.id), frame.length)};
    for (unsigned i = 0; i < frame.length && i < sizeof frame.data; i++)
        block.push_back(strprintf("0x%02x ", frame.data[i]));
    log_block(block);
}

// One device write of a whole record; a signal does not lose the frame.
bool write_frame(int fid, const CanFrame &slot)
{
    ssize_t n = -1;
    do
        n = sys().write(fid, &slot, sizeof slot);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof slot))
        return true;
    if (n >= 0)
        errno = EIO; // the driver takes whole records or none
    return false;
}

} // namespace

int canSendMessage(const CanFrame *frame)
{
    CanTxSem.take();
    if (ring_full()) {
        CanTxSem.give();
        out_printf("@");
        return 0;
    }
    CanFrame &slot = CanTxBuf[CanTxBufId];
    slot.id = frame->id;
    slot.length = frame->length;
    // A slot keeps its older bytes beyond the new length: only what the frame carries is copied.
    const std::size_t n = frame->length <= sizeof slot.data ? frame->length : sizeof slot.data;
    std::memcpy(slot.data, frame->data, n);
    CanTxBufId = (CanTxBufId + 1) & RingMask;
    CanTxSem.give();
    CanTxWake.post();
    return 0;
}

void *can_tx_thread(void *arg)
{
    name_this_thread("can-tx");
    const int *fid = static_cast<const int *>(arg);
    log_printf("Thread \"can_tx_thread\" fid = %d\n", *fid);
    // A dead bus fails every write: one report when a run of failures begins, not one per frame, and
    // the run's count once a write goes through again, as the log channels' drop notes do.
    std::uint32_t run = 0;
    for (;;) {
        CanTxSem.take();
        const bool empty = ring_empty();
        const std::uint32_t next = CanTxBufIdTx;
        CanTxSem.give();
        if (empty) {
            CanTxWake.wait();
        } else {
            // Producers never fill the slot being sent (the full test keeps one slot free), so the
            // write and the log run without the semaphore.
            const CanFrame &slot = CanTxBuf[next];
            if (write_frame(*fid, slot)) {
                if (run > 0) {
                    const std::string note = strprintf("CAN write: %u frames dropped (%u since start)\n", run,
                                                       CanTxWriteFailures.load(std::memory_order_relaxed));
                    err_printf("%s", note.c_str());
                    log_syslog("%s", note.c_str());
                }
                run = 0;
                log_frame(slot);
            } else {
                // The driver aborted the frame: it is dropped, as a full ring drops one.
                CanTxWriteFailures.fetch_add(1, std::memory_order_relaxed);
                if (run == 0)
                    report_error("CAN write, frame dropped");
                run++;
            }
            CanTxSem.take();
            CanTxBufIdTx = (next + 1) & RingMask;
            CanTxSem.give();
        }
        CanTxSem.take();
        const std::int32_t status = CanTxThStatus;
        CanTxSem.give();
        if (status == ThreadStop)
            return nullptr;
    }
}
