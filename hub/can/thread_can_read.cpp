// CAN receive thread: the only reader of the CAN device; hands each frame to its node's handler.
#include <cerrno>

#include "hub/can/can.h"
#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/core/threads.h"
#include "hub/wire/can_catalogue.h"

Semaphore CanRxSem;
std::int32_t CanRxThStatus = ThreadRun;

namespace {

constexpr int RxPollTimeoutMs = 10000;
// A failing device answers every call at once (a card taken away hangs up for good): the thread waits
// this long before it polls again rather than spin on the board's single core.
constexpr unsigned RxRetrySeconds = 1;

CanFrameHandler CpuNodeHandler = nullptr;
CanFrameHandler DisplayNodeHandler = nullptr;

// What one pass of the receive loop came to.
enum class RxPass {
    Progress,    // frames handled, or a poll that waited out its time-out on a quiet bus
    Interrupted, // a signal cut the poll or the read short: the next pass starts at once
    Empty,       // readiness without a frame: the next poll would answer at once again
    PollFailed,  // errno says why
    PollEvents,  // an error or hang-up event
    ReadFailed,  // errno says why
};

// Polls once and drains what the device holds. Leaves the poll's events in `revents`.
RxPass receive_pass(int fid, CanFrame &buffer, short &revents)
{
    struct pollfd entry = {fid, POLLIN, 0};
    const int polled = sys().poll(&entry, 1, RxPollTimeoutMs);
    revents = entry.revents;
    if (polled < 0)
        return errno == EINTR ? RxPass::Interrupted : RxPass::PollFailed;
    if (entry.revents == 0)
        return RxPass::Progress;
    // Readiness counts only as POLLIN alone: an error or hang-up bit with it skips the drain.
    if (entry.revents != POLLIN)
        return RxPass::PollEvents;
    // The device's read never blocks and returns 0 once the queue is empty; a failing read (-1) ends
    // the drain as well, so a broken device cannot trap the thread here.
    unsigned frames = 0;
    ssize_t n = 0;
    while ((n = sys().read(fid, &buffer, sizeof buffer)) > 0) {
        const CanFrame frame = buffer;
        canReciveMessage(&frame);
        frames++;
    }
    if (frames > 0)
        return RxPass::Progress;
    if (n == 0)
        return RxPass::Empty;
    return errno == EINTR ? RxPass::Interrupted : RxPass::ReadFailed;
}

// What poll's events say is wrong with the device, in the error-report form's words.
const char *poll_trouble(short revents)
{
    if ((revents & POLLNVAL) != 0)
        return "descriptor not open";
    if ((revents & POLLHUP) != 0)
        return "device hung up";
    if ((revents & POLLERR) != 0)
        return "device error";
    return "unexpected events";
}

// Standard error in the error-report form; errno is still the failed call's.
void report_failure(RxPass pass, short revents)
{
    switch (pass) {
    case RxPass::PollFailed:
        report_error("CAN poll");
        break;
    case RxPass::PollEvents:
        err_printf("CAN poll: %s\n", poll_trouble(revents));
        break;
    case RxPass::ReadFailed:
        report_error("CAN read");
        break;
    default:
        break;
    }
}

} // namespace

void can_rx_set_handlers(CanFrameHandler cpu_node, CanFrameHandler display_node)
{
    CpuNodeHandler = cpu_node;
    DisplayNodeHandler = display_node;
}

void canReciveMessage(const CanFrame *frame)
{
    // Handlers get a copy of their own, valid for the call.
    CanFrame copy = *frame;
    switch (can_node(frame->id)) {
    case CAN_NODE_DISPLAY:
        if (Hub_Config.display && DisplayNodeHandler != nullptr)
            DisplayNodeHandler(&copy);
        break;
    case CAN_NODE_CPU:
        if (CpuNodeHandler != nullptr)
            CpuNodeHandler(&copy);
        break;
    default:
        break;
    }
}

void *can_rx_thread(void *arg)
{
    name_this_thread("can-rx");
    const int *fid = static_cast<const int *>(arg);
    log_printf("Thread \"can_rx_thread\" fid = %d\n", *fid);
    CanFrame buffer = {};
    // A failing device is reported once per run of failures, not once a pass.
    bool failing = false;
    // Between passes: a look at a small file in memory, not worth a frame's wait.
    CanCountsWatch counts;
    for (;;) {
        counts.check();
        short revents = 0;
        const RxPass pass = receive_pass(*fid, buffer, revents);
        const bool failed =
            pass == RxPass::PollFailed || pass == RxPass::PollEvents || pass == RxPass::ReadFailed;
        if (failed && !failing)
            report_failure(pass, revents);
        if (pass == RxPass::Progress)
            failing = false;
        else if (failed)
            failing = true;
        CanRxSem.take();
        const std::int32_t status = CanRxThStatus;
        CanRxSem.give();
        if (status == ThreadStop)
            return nullptr;
        if (failed || pass == RxPass::Empty)
            sys().sleep_seconds(RxRetrySeconds);
    }
}
