// CPU node state machine: INIT, PRE_OP, OP and DISABLE, each change commanded by the CPU node.
#include "hub/lifecycle/cpu_sm.h"

#include "hub/core/log.h"

CpuData Cpu_data = {};
std::atomic<std::uint32_t> CpuRequestCount{0};

namespace {

struct Transition {
    CpuState from;
    std::uint8_t request;
    CpuState to;
    const char *message;
};

constexpr Transition Transitions[] = {
    {CPU_PRE_OP, CPU_REQ_DISABLE, CPU_DISABLE, "CPU: PRE_OP -> DISABLE"},
    {CPU_PRE_OP, CPU_REQ_OP, CPU_OP, "CPU: PRE_OP -> OP"},
    {CPU_OP, CPU_REQ_DISABLE, CPU_DISABLE, "CPU: OP -> DISABLE"},
    {CPU_OP, CPU_REQ_INIT, CPU_INIT, "CPU: OP -> INIT"},
    {CPU_OP, CPU_REQ_PRE_OP, CPU_PRE_OP, "CPU: OP -> PRE_OP"},
    {CPU_DISABLE, CPU_REQ_PRE_OP, CPU_PRE_OP, "CPU: DISABLE -> PRE_OP"},
    {CPU_DISABLE, CPU_REQ_INIT, CPU_INIT, "CPU: DISABLE -> INIT"},
    {CPU_DISABLE, CPU_REQ_OP, CPU_OP, "CPU: DISABLE -> OP"},
};

const Transition *find_transition(std::uint16_t state, std::uint8_t request)
{
    for (const Transition &t : Transitions)
        if (t.from == state && t.request == request)
            return &t;
    return nullptr;
}

void enter(CpuState next, const char *message)
{
    log_puts(message);
    Cpu_data.state.store(next);
}

} // namespace

void cpu_sm_init() { Cpu_data.state.store(CPU_INIT); }

void cpu_sm()
{
    const std::uint16_t state = Cpu_data.state.load();
    if (state == CPU_INIT) {
        // INIT lasts one pass; the request is neither looked at nor cleared.
        enter(CPU_PRE_OP, "CPU: INIT -> PRE_OP");
        return;
    }
    std::uint8_t request = Cpu_data.request.load();
    for (;;) {
        const Transition *t = find_transition(state, request);
        if (t == nullptr)
            return; // an ignored request stays stored
        // Take the request only if it is still the one acted on; a newer one is looked at afresh.
        if (Cpu_data.request.compare_exchange_strong(request, 0)) {
            enter(t->to, t->message);
            return;
        }
    }
}

void cpu_sm_request(std::uint8_t request)
{
    Cpu_data.request.store(request);
    CpuRequestCount.fetch_add(1);
    CpuRequestCount.notify_all();
}

void cpu_sm_wake()
{
    CpuRequestCount.fetch_add(1);
    CpuRequestCount.notify_all();
}

void cpu_sm_run(bool (*stop)())
{
    for (;;) {
        const std::uint32_t seen = CpuRequestCount.load();
        const std::uint16_t before = Cpu_data.state.load();
        cpu_sm();
        if (stop())
            return;
        if (Cpu_data.state.load() == before)
            CpuRequestCount.wait(seen);
    }
}
