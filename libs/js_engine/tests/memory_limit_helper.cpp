// Run by the memory tests under an address-space limit (prlimit --as): a script that asks for more
// than the space allows in one allocation, then one that allocates until something stops it. Prints
// what stopped each and exits 0 when the process lived through both.
#include <chrono>
#include <cstdio>

#include "vnt/js_engine/js_engine.hpp"

int main() {
    vnt::js::context ctx;
    const vnt::js::value huge =
        ctx.eval("var caught = 'none';"
                 "try { new ArrayBuffer(64 * 1024 * 1024 * 1024); } catch (e) { caught = e.name; }"
                 "caught");
    std::printf("huge allocation: %s\n", huge.type() == vnt::js::val_type::string ? huge.as_string().c_str() : "?");
    {
        // Time enough on a busy machine: the budget, not the time limit, is to stop this one.
        vnt::js::context::entry hold(ctx, std::chrono::minutes(2));
        ctx.eval("var keep = []; for (;;) keep.push(new Array(4096).fill(0.5)); 1");
    }
    std::printf("endless allocation: %s\n", ctx.failure().c_str());
    return ctx.failure().empty() ? 1 : 0;
}
