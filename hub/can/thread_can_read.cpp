// CAN receive thread: the only reader of the CAN device; hands each frame to its node's handler.
#include "hub/can/can.h"
#include "hub/core/hub_cfg.h"
#include "hub/core/log.h"
#include "hub/core/platform.h"
#include "hub/wire/can_catalogue.h"

Semaphore CanRxSem;
std::int32_t CanRxThStatus = ThreadRun;

namespace {

constexpr int RxPollTimeoutMs = 10000;

CanFrameHandler CpuNodeHandler = nullptr;
CanFrameHandler DisplayNodeHandler = nullptr;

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
    const int *fid = static_cast<const int *>(arg);
    log_printf("Thread \"can_rx_thread\" fid = %d\n", *fid);
    CanFrame buffer = {};
    for (;;) {
        struct pollfd entry = {*fid, POLLIN, 0};
        (void)sys().poll(&entry, 1, RxPollTimeoutMs);
        // Readiness counts only as POLLIN alone: an error or hang-up bit with it skips the drain.
        if (entry.revents == POLLIN) {
            // The device's read never blocks and returns 0 once the queue is empty; a failing read
            // (-1) ends the drain as well, so a broken device cannot trap the thread here.
            while (sys().read(*fid, &buffer, sizeof buffer) > 0) {
                const CanFrame frame = buffer;
                canReciveMessage(&frame);
            }
        }
        CanRxSem.take();
        const std::int32_t status = CanRxThStatus;
        CanRxSem.give();
        if (status == ThreadStop)
            return nullptr;
    }
}
