#include "app/frame_stats.h"

#include <fcntl.h>
#include <link.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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

// A software task-clock event of this thread that records the user-mode instruction address
// into a ring buffer every interval of its CPU time. It runs on a high-resolution timer, so the
// interval is met rather than rounded to the scheduler tick, and the kernel writes each sample
// without stopping the thread: a signal per sample would hold up the program thread, and with
// it llvmpipe's rasteriser threads waiting for its next command, enough to slow a light frame by
// a tenth. The counters are brought up to date from the ring when they are read.
constexpr size_t kRingDataPages = 64;     // 256 KiB with 4 KiB pages: over a second of samples
void* ring = nullptr;
size_t ringBytes = 0;
const char* ringData = nullptr;     // the data area after the control page
uint64_t ringDataBytes = 0;

bool startPerfSampler(unsigned intervalMicroseconds)
{
    struct perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_TASK_CLOCK;
    attr.sample_period = static_cast<uint64_t>(intervalMicroseconds) * 1000u;
    attr.sample_type = PERF_SAMPLE_IP;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    const int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    if (fd < 0)
        return false;
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = (1 + kRingDataPages) * page;
    void* const mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return false;
    }
    if (ioctl(fd, PERF_EVENT_IOC_ENABLE, 0) != 0) {
        munmap(mapped, bytes);
        close(fd);
        return false;
    }
    ring = mapped;
    ringBytes = bytes;
    const auto* const meta = static_cast<const perf_event_mmap_page*>(mapped);
    ringData = static_cast<const char*>(mapped) + (meta->data_offset != 0 ? meta->data_offset : page);
    ringDataBytes = meta->data_size != 0 ? meta->data_size : kRingDataPages * page;
    perfFd = fd;
    return true;
}

// Counts the samples the kernel has written since the last call and frees their room. Each
// record is a perf_event_header, and for a sample the address after it; records may wrap
// around the end of the data area.
void drainRing()
{
    if (ring == nullptr)
        return;
    auto* const meta = static_cast<perf_event_mmap_page*>(ring);
    const uint64_t size = ringDataBytes;
    const char* const data = ringData;
    const uint64_t head = __atomic_load_n(&meta->data_head, __ATOMIC_ACQUIRE);
    uint64_t tail = meta->data_tail;
    const auto read = [&](uint64_t at, void* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            static_cast<char*>(out)[i] = data[(at + i) % size];
    };
    uint64_t all = 0;
    uint64_t own = 0;
    while (tail + sizeof(perf_event_header) <= head) {
        perf_event_header header;
        read(tail, &header, sizeof header);
        if (header.size < sizeof header)
            break;
        if (header.type == PERF_RECORD_SAMPLE && header.size >= sizeof header + sizeof(uint64_t)) {
            uint64_t ip = 0;
            read(tail + sizeof header, &ip, sizeof ip);
            ++all;
            for (int i = 0; i < rangeCount; ++i) {
                if (ip >= rangeBegin[i] && ip < rangeEnd[i]) {
                    ++own;
                    break;
                }
            }
        }
        tail += header.size;
    }
    __atomic_store_n(&meta->data_tail, tail, __ATOMIC_RELEASE);
    samplesAll.fetch_add(all, std::memory_order_relaxed);
    samplesOwn.fetch_add(own, std::memory_order_relaxed);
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
    if (startPerfSampler(intervalMicroseconds)) {
        samplerArmed = true;
        return true;
    }

    // Where the kernel refuses the perf event (perf_event_paranoid, seccomp): a CPU-time timer
    // that signals the thread, whose handler looks at the interrupted address.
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
        drainRing();
        munmap(ring, ringBytes);
        ring = nullptr;
        ringBytes = 0;
        close(perfFd);
        perfFd = -1;
    } else {
        timer_delete(samplerTimer);
    }
    samplerArmed = false;
}

uint64_t allSamples()
{
    drainRing();
    return samplesAll.load(std::memory_order_relaxed);
}

uint64_t ownSamples()
{
    drainRing();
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
