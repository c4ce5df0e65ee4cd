#include "runtime/frame_stats.h"

#include <fcntl.h>
#include <link.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace framestats {

namespace {

// The executable's code segments, found once by startOwnCodeSampler.
constexpr int kMaxRanges = 8;
uintptr_t rangeBegin[kMaxRanges];
uintptr_t rangeEnd[kMaxRanges];
int rangeCount = 0;

std::atomic<uint64_t> samplesAll{0};
std::atomic<uint64_t> samplesOwn{0};

timer_t samplerTimer;
bool samplerArmed = false;
int perfFd = -1;    // the task-clock event when the kernel allows it, else the POSIX timer

int findExecutableCode(struct dl_phdr_info* info, size_t, void*)
{
    // The first object dl_iterate_phdr reports is the executable itself (its name is empty).
    for (int i = 0; i < info->dlpi_phnum && rangeCount < kMaxRanges; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0)
            continue;
        rangeBegin[rangeCount] = info->dlpi_addr + ph.p_vaddr;
        rangeEnd[rangeCount] = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
        ++rangeCount;
    }
    return 1;   // stop after the executable
}

uintptr_t interruptedAddress(void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// Async-signal-safe: reads the interrupted address and bumps two lock-free counters.
void onSample(int, siginfo_t*, void* context)
{
    const uintptr_t pc = interruptedAddress(context);
    samplesAll.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < rangeCount; ++i) {
        if (pc >= rangeBegin[i] && pc < rangeEnd[i]) {
            samplesOwn.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
}

}  // namespace

namespace {

// A software task-clock event of this thread that signals every interval of its CPU time. It
// runs on a high-resolution timer, so the interval is met rather than rounded to the scheduler
// tick. False when the kernel refuses (perf_event_paranoid, seccomp).
bool startPerfSampler(unsigned intervalMicroseconds, pid_t tid)
{
    struct perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_TASK_CLOCK;
    attr.sample_period = static_cast<uint64_t>(intervalMicroseconds) * 1000u;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    const int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    if (fd < 0)
        return false;
    struct f_owner_ex owner;
    owner.type = F_OWNER_TID;
    owner.pid = tid;
    if (fcntl(fd, F_SETOWN_EX, &owner) != 0 || fcntl(fd, F_SETSIG, SIGPROF) != 0 ||
        fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    // Every overflow signals while the refresh count lasts; it is large enough for any run.
    if (ioctl(fd, PERF_EVENT_IOC_REFRESH, 0x7fffffff) != 0) {
        close(fd);
        return false;
    }
    perfFd = fd;
    return true;
}

}  // namespace

bool startOwnCodeSampler(unsigned intervalMicroseconds)
{
    if (samplerArmed)
        return true;
    rangeCount = 0;
    dl_iterate_phdr(findExecutableCode, nullptr);
    if (rangeCount == 0) {
        std::fprintf(stderr, "bench: the executable's code segments were not found, no own-code samples\n");
        return false;
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onSample;
    // SA_RESTART: a sample that lands in a system call (the X connection, a file read) must not
    // turn into an EINTR the caller does not expect.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPROF, &action, nullptr) != 0) {
        std::fprintf(stderr, "bench: no SIGPROF handler, no own-code samples\n");
        return false;
    }

    const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (startPerfSampler(intervalMicroseconds, tid)) {
        samplerArmed = true;
        return true;
    }

    struct sigevent event;
    std::memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGPROF;
    event.sigev_notify_thread_id = tid;
    if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &samplerTimer) != 0) {
        std::fprintf(stderr, "bench: no CPU-time timer on the program thread, no own-code samples\n");
        return false;
    }
    struct itimerspec spec;
    std::memset(&spec, 0, sizeof spec);
    spec.it_interval.tv_sec = static_cast<time_t>(intervalMicroseconds / 1000000u);
    spec.it_interval.tv_nsec = static_cast<long>(intervalMicroseconds % 1000000u) * 1000L;
    spec.it_value = spec.it_interval;
    if (timer_settime(samplerTimer, 0, &spec, nullptr) != 0) {
        timer_delete(samplerTimer);
        std::fprintf(stderr, "bench: the CPU-time timer did not start, no own-code samples\n");
        return false;
    }
    samplerArmed = true;
    return true;
}

void stopOwnCodeSampler()
{
    if (!samplerArmed)
        return;
    if (perfFd >= 0) {
        ioctl(perfFd, PERF_EVENT_IOC_DISABLE, 0);
        close(perfFd);
        perfFd = -1;
    } else {
        timer_delete(samplerTimer);
    }
    samplerArmed = false;
}

uint64_t allSamples()
{
    return samplesAll.load(std::memory_order_relaxed);
}

uint64_t ownSamples()
{
    return samplesOwn.load(std::memory_order_relaxed);
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const double clamped = std::clamp(p, 0.0, 100.0);
    // Nearest rank: the smallest value with at least p percent of the set at or below it.
    size_t rank = static_cast<size_t>(std::ceil(clamped / 100.0 * static_cast<double>(values.size())));
    if (rank == 0)
        rank = 1;
    return values[rank - 1];
}

uint64_t peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024u;   // ru_maxrss is in kilobytes on Linux
}

}  // namespace framestats
