#include "StackOverflow.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

namespace qn {

namespace {

// Read in the handler: initial-exec thread variables are reached without a
// call into the dynamic loader, which may allocate.
#define QN_SIGNAL_SAFE_TLS __thread __attribute__((tls_model("initial-exec")))
QN_SIGNAL_SAFE_TLS std::uintptr_t t_stackLow = 0;
QN_SIGNAL_SAFE_TLS void *t_handlerStack = nullptr;

// Past the guard page a frame larger than it may land anywhere below, so a
// fault this far under the stack's end, with the stack pointer at or past
// that end, is the overflow too.
constexpr std::uintptr_t kBelowStack = std::uintptr_t(1) << 20;
constexpr std::uintptr_t kNearEnd = std::uintptr_t(64) << 10;
constexpr std::size_t kHandlerStack = std::size_t(64) << 10;

std::uintptr_t stackPointer(void *context)
{
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return std::uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return std::uintptr_t(uc->uc_mcontext.sp);
#else
    (void)uc;
    return 0;
#endif
}

bool inOverflowZone(std::uintptr_t at, std::uintptr_t low)
{
    return at + kBelowStack >= low && at < low + kNearEnd;
}

void onFault(int sig, siginfo_t *info, void *context)
{
    // Only a fault the kernel raised has an address; a signal sent (by
    // kill, tgkill) carries the sender's id in its place.
    const bool fault = info->si_code > 0;
    const std::uintptr_t low = t_stackLow;
    const std::uintptr_t sp = stackPointer(context);
    if (fault && low && inOverflowZone(std::uintptr_t(info->si_addr), low) && (sp == 0 || inOverflowZone(sp, low)))
        _exit(kExitStackOverflow);
    // Anything else ends the process by the signal as it would have: a
    // fault raises it again as the instruction runs again, a signal sent
    // is raised again here.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (!fault)
        raise(sig);
}

} // namespace

bool exitOnStackOverflow()
{
    struct sigaction act {};
    act.sa_sigaction = onFault;
    act.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&act.sa_mask);
    return sigaction(SIGSEGV, &act, nullptr) == 0;
}

bool guardThisThreadStack()
{
    pthread_attr_t attr;
    void *low = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0 && size > 0;
    pthread_attr_destroy(&attr);
    if (!known)
        return false;
    stack_t current {};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        t_stackLow = std::uintptr_t(low);
        return true;
    }
    void *own = mmap(nullptr, kHandlerStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (own == MAP_FAILED)
        return false;
    stack_t alt {};
    alt.ss_sp = own;
    alt.ss_size = kHandlerStack;
    if (sigaltstack(&alt, nullptr) != 0) {
        munmap(own, kHandlerStack);
        return false;
    }
    t_stackLow = std::uintptr_t(low);
    t_handlerStack = own;
    return true;
}

void releaseThisThreadGuard()
{
    t_stackLow = 0;
    if (!t_handlerStack)
        return;
    stack_t off {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(t_handlerStack, kHandlerStack);
    t_handlerStack = nullptr;
}

} // namespace qn
