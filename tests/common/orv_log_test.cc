/* Log, print, growing-buffer and stream front ends, and panic mode. */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_thread.h"
#include "tests/support/orv_test_log.h"

/* The log's module state, reached here to hold its mutex or read its depth. */
extern orv_sys_mutex_t orv_log_mutex;
// Counts how deeply panic mode is nested. The tests below expect it back at zero, since a depth
// left over would affect later ones.
extern std::atomic<orv_uint32_t> orv_log_panic_depth;

namespace {

// Makes the va_list entry point callable with plain arguments and passes on its result: the text's
// length, or -1 if it was cut.
int vlog(orv_log_prio_t prio, int flags, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = orv_vlog(prio, flags, format, ap);
    va_end(ap);
    return r;
}

/* Enters panic mode depth times and leaves it again at the end. */
struct panic_mode {
    // Remembered so that the destructor leaves exactly as often as the constructor entered. Both
    // must run on the same thread, because panic mode belongs to the thread that entered it.
    int depth;
    explicit panic_mode(int d) : depth(d)
    {
        for (int i = 0; i < depth; i++)
            orv_log_panic_mode_enter();
    }
    ~panic_mode()
    {
        for (int i = 0; i < depth; i++)
            orv_log_panic_mode_exit();
    }
};

TEST(Log, RoutingByFlags)
{
    orv_test_log_capture cap;
    // ORV_LOG_PRINT adds a newline on standard output when a nonempty text lacks one, while the
    // log keeps the text as given. ORV_LOG_PRINTONLY adds none, skips the log, and wins when both
    // bits are set.
    struct {
        int flags;
        const char *text;
        bool to_syslog;
        const char *stdout_text;
    } cases[] = {
        {ORV_LOG_NONE, "quiet\n", true, ""},
        {ORV_LOG_PRINT, "both\n", true, "both\n"},
        {ORV_LOG_PRINT, "no newline", true, "no newline\n"},
        {ORV_LOG_PRINT, "", true, ""},
        {ORV_LOG_PRINTONLY, "only", false, "only"},
        {ORV_LOG_PRINTONLY | ORV_LOG_PRINT, "only\n", false, "only\n"},
    };
    for (const auto &c : cases) {
        cap.clear();
        // The result counts the caller's text and leaves out the added newline.
        EXPECT_EQ(vlog(ORV_LOG_WARNING, c.flags, "%s", c.text), (int)strlen(c.text));
        auto sys = cap.syslog();
        if (c.to_syslog) {
            ASSERT_EQ(sys.size(), 1u) << c.text;
            EXPECT_EQ(sys[0].text, c.text);
            EXPECT_EQ(sys[0].prio, ORV_LOG_WARNING);
            EXPECT_EQ(sys[0].flags, c.flags);
        } else {
            EXPECT_TRUE(sys.empty()) << c.text;
        }
        EXPECT_EQ(cap.out(), c.stdout_text) << c.text;
        for (const auto &e : cap.entries())
            EXPECT_EQ(e.flags & ORV_LOG_PRINTONLY, 0) << "the print-only bit never reaches a sink";
    }
}

TEST(Log, PrintfWritesStandardOutputOnly)
{
    orv_test_log_capture cap;
    orv_printf("a=%d ", 1);
    // "b=" and the 13 characters of "0x0 (Success)" make 15. The earlier orv_printf is not part of
    // the count.
    EXPECT_EQ(orv_printf_ret("b=~E", 0u), 15);
    EXPECT_EQ(cap.out(), "a=1 b=0x0 (Success)");
    EXPECT_TRUE(cap.syslog().empty());
}

TEST(Log, LogErrLine)
{
    orv_test_log_capture cap;
    // The status is spelled out as ~E would print it, followed by the file and line passed in and
    // a closing newline.
    _orv_log_err("mod", "msg", ORV_E_BUF_TOO_SMALL, "x.cc", 12);
    auto sys = cap.syslog();
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].text, "mod: msg: 0x16 (Buffer is too small): [x.cc:12]\n");
    EXPECT_EQ(sys[0].prio, ORV_LOG_ERR);
    EXPECT_EQ(sys[0].flags, 0);
}

TEST(Log, LongMessageIsCutTo2047)
{
    orv_test_log_capture cap;
    std::string text(3000, 'q');
    // A message that is too long is still logged, cut to its first 2047 characters, and the -1 is
    // the sole sign of the loss. At exactly 2047 nothing is cut and the length comes back.
    EXPECT_EQ(vlog(ORV_LOG_INFO, ORV_LOG_NONE, "%s", text.c_str()), -1);
    ASSERT_EQ(cap.syslog().size(), 1u);
    EXPECT_EQ(cap.syslog()[0].text, text.substr(0, 2047));

    cap.clear();
    std::string exact(2047, 'r');
    EXPECT_EQ(vlog(ORV_LOG_INFO, ORV_LOG_NONE, "%s", exact.c_str()), 2047);
    EXPECT_EQ(cap.syslog()[0].text, exact);
}

// At depth 3 messages still pass. From depth 4 on, whatever the panicking thread formats becomes
// one fixed text, in the log, on standard output and even in orv_sprintf. Other threads are not
// affected.
TEST(Log, PanicDepthFourReplacesThePanicThreadsMessages)
{
    orv_test_log_capture cap;
    const std::string max_text = "orv_log: max panic depth exceeded\n";
    {
        panic_mode pm(3);
        EXPECT_EQ(vlog(ORV_LOG_ERR, ORV_LOG_NONE, "depth %d\n", 3), 8);
    }
    {
        panic_mode pm(4);
        // 34 is the length of the fixed text, not of the message that was passed.
        EXPECT_EQ(vlog(ORV_LOG_ERR, ORV_LOG_NONE, "depth %d\n", 4), 34);
        EXPECT_EQ(orv_printf_ret("printed %d\n", 4), 34);
        char buf[64];
        EXPECT_EQ(orv_sprintf(buf, sizeof(buf), "formatted %d", 4), ORV_OK);
        EXPECT_EQ(buf, max_text);
        // 34 characters and the terminator fit 35 bytes exactly. With ten bytes the fixed text is
        // cut to nine characters and reported like any other truncation.
        EXPECT_EQ(orv_sprintf(buf, 35, "x"), ORV_OK);
        EXPECT_EQ(orv_sprintf(buf, 10, "x"), ORV_E_BUF_TOO_SMALL);
        EXPECT_STREQ(buf, "orv_log: ");

        /* Other threads log as usual meanwhile. */
        std::thread other([] { vlog(ORV_LOG_ERR, ORV_LOG_NONE, "other thread\n"); });
        other.join();
    }
    EXPECT_EQ(vlog(ORV_LOG_ERR, ORV_LOG_NONE, "after\n"), 6);

    std::vector<std::string> texts;
    for (const auto &e : cap.syslog())
        texts.push_back(e.text);
    // The printf text is absent because it goes to standard output alone, and the orv_sprintf
    // texts reach no sink at all.
    EXPECT_EQ(texts, (std::vector<std::string>{"depth 3\n", max_text, "other thread\n", "after\n"}));
    EXPECT_EQ(cap.out(), max_text);
    EXPECT_EQ(orv_log_panic_depth.load(), 0u);
}

TEST(Log, PanicThreadLogsWhileAnotherHoldsTheLogMutex)
{
    orv_test_log_capture cap;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "start the log\n");
    orv_sys_mutex_lock(&orv_log_mutex);
    // The async policy forces a thread of its own. A deferred task would run in this thread, which
    // already holds the mutex.
    auto done = std::async(std::launch::async, [] {
        panic_mode pm(1);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "panicking\n");
    });
    /* Not a timing test: a panic thread that waited for the mutex would
     * wait for ever; the limit only keeps the failure from hanging. */
    bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The mutex is released before the unlimited wait, so a task that was stuck on it can end and
    // the test fails instead of hanging.
    orv_sys_mutex_unlock(&orv_log_mutex);
    done.wait();
    EXPECT_TRUE(finished);
    EXPECT_EQ(cap.syslog().back().text, "panicking\n");
}

// Panic mode has one owner at a time: a second thread blocks on entry until the first has left as
// many times as it entered.
TEST(Log, SecondPanicThreadWaitsUntilTheFirstLeaves)
{
    std::atomic<bool> entered{false};
    orv_log_panic_mode_enter();
    std::thread second([&] {
        orv_log_panic_mode_enter();
        entered = true;
        orv_log_panic_mode_exit();
    });
    // The yields give the second thread a chance to get in wrongly. With a working gate entered
    // cannot turn true before the exit below, however the threads are scheduled.
    for (int i = 0; i < 1000; i++)
        orv_sys_thread_yield();
    EXPECT_FALSE(entered.load());
    orv_log_panic_mode_exit();
    second.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(orv_log_panic_depth.load(), 0u);
}

TEST(LogStress, ConcurrentMessagesArriveWhole)
{
    orv_test_log_capture cap;
    // As constants these can be used inside the lambda without being captured, whereas t is copied
    // so that each worker keeps its own number.
    constexpr int threads = 8, messages = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([t] {
            for (int m = 0; m < messages; m++)
                orv_log(ORV_LOG_INFO, ORV_LOG_PRINT, "thread %d message %d ~E", t, m, 0u);
        });
    for (auto &w : workers)
        w.join();
    auto sys = cap.syslog();
    ASSERT_EQ(sys.size(), (size_t)threads * messages);
    // The message number expected next from each thread. Messages of different threads may mix
    // freely, but within one thread the numbers must rise by one.
    std::vector<int> next(threads, 0);
    for (const auto &e : sys) {
        int t, m;
        ASSERT_EQ(sscanf(e.text.c_str(), "thread %d message %d 0x0 (Success)", &t, &m), 2) << e.text;
        EXPECT_EQ(m, next[t]++) << "messages of one thread stay in order";
    }
    /* Standard output: every message whole, each with its added newline. */
    std::string out = cap.out();
    size_t lines = 0;
    for (size_t pos = 0; (pos = out.find('\n', pos)) != std::string::npos; pos++)
        lines++;
    // The messages carry no newline of their own, so one newline per message means each got
    // exactly the one added by ORV_LOG_PRINT.
    EXPECT_EQ(lines, (size_t)threads * messages);
}

/* ---- Growing buffers ---- */

struct varbuf {
    // The pair that orv_sprintf_varbuf_append maintains. A null buf with size 0 asks for a first
    // allocation, and size is the capacity, not the text's length.
    char *buf = nullptr;
    size_t size = 0;
    ~varbuf()
    {
        // The release needs the capacity that was allocated, so size must not be changed by hand.
        if (buf != nullptr)
            orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
};

/* Allocations past an allowance refused while it stands; those granted
 * come from the real allocator, so releases balance its books. */
struct malloc_allowance {
    // Static, like saved, because the replacement below must be a lambda without captures to serve
    // as a plain function pointer.
    static inline int left;
    static inline orv_malloc_proc_t saved;
    explicit malloc_allowance(int n)
    {
        left = n;
        saved = _orv_malloc_proc;
        _orv_malloc_proc = [](size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file,
                              int line) -> void * {
            // The count drops on refused requests too, so an allowance once used up stays used up
            // until a test sets left again.
            return left-- > 0 ? saved(size, reclaim, pool, file, line) : nullptr;
        };
    }
    ~malloc_allowance() { _orv_malloc_proc = saved; }
};

TEST(VarBuf, AppendsAndGrowsBy256)
{
    varbuf v;
    EXPECT_EQ(orv_sprintf_varbuf_append(&v.buf, &v.size, "one"), ORV_OK);
    EXPECT_EQ(v.size, 128u);
    EXPECT_EQ(orv_sprintf_varbuf_append(&v.buf, &v.size, " %s", "two"), ORV_OK);
    EXPECT_EQ(orv_sprintf_varbuf_append(&v.buf, &v.size, " %d", 3), ORV_OK);
    EXPECT_STREQ(v.buf, "one two 3");

    // The first buffer has 128 bytes, and it grows by 256 until text and terminator fit. 127
    // characters fill 128 bytes, 128 characters need 129 and so get 384, and 384 characters need
    // 385 and so get 640.
    struct {
        size_t chars;
        size_t capacity;
    } cases[] = {{127, 128}, {128, 384}, {300, 384}, {383, 384}, {384, 640}, {500, 640}};
    for (const auto &c : cases) {
        varbuf w;
        std::string text(c.chars, 'z');
        EXPECT_EQ(orv_sprintf_varbuf_append(&w.buf, &w.size, "%s", text.c_str()), ORV_OK);
        EXPECT_EQ(w.size, c.capacity) << c.chars;
        EXPECT_EQ(std::string(w.buf), text);
    }

    /* Appending past the end keeps the text already there. */
    std::string more(200, 'm');
    // Nine characters are there already, so 9 + 200 + 1 = 210 bytes are needed, which one growth
    // step covers.
    EXPECT_EQ(orv_sprintf_varbuf_append(&v.buf, &v.size, "%s", more.c_str()), ORV_OK);
    EXPECT_EQ(std::string(v.buf), "one two 3" + more);
    EXPECT_EQ(v.size, 384u);
}

TEST(VarBuf, NullArgumentsAndOutOfMemory)
{
    size_t size = 0;
    char *buf = nullptr;
    // With either pointer null there is nowhere to append to, so the call succeeds without doing
    // anything.
    EXPECT_EQ(orv_sprintf_varbuf_append(nullptr, &size, "x"), ORV_OK);
    EXPECT_EQ(orv_sprintf_varbuf_append(&buf, nullptr, "x"), ORV_OK);
    EXPECT_EQ(buf, nullptr);

    {
        malloc_allowance none(0);
        EXPECT_EQ(orv_sprintf_varbuf_append(&buf, &size, "x"), ORV_E_NOMEM);
        EXPECT_EQ(buf, nullptr);
        // The first 128 bytes are granted, but 200 characters do not fit and the growth is
        // refused.
        malloc_allowance::left = 1; /* the first buffer, not its growth */
        std::string text(200, 'y');
        EXPECT_EQ(orv_sprintf_varbuf_append(&buf, &size, "%s", text.c_str()), ORV_E_NOMEM);
    }
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 128u) << "the caller keeps the buffer it had";
    // The part of the text that did fit is taken back, so a failed append leaves the buffer as it
    // was before.
    EXPECT_STREQ(buf, "");
    orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

/* A text whose length no int holds (a width from an argument, a position
 * past the largest) fits no buffer: refused at once, not grown for ever.
 * The allowance only bounds the growth should the refusal be missing. */
TEST(VarBuf, TextLongerThanAnyBufferIsRefusedWithoutGrowing)
{
    // Stands until the test ends and restores the real allocator then. Each case sets its own
    // allowance.
    malloc_allowance bound(0);
    struct {
        const char *what;
        std::function<orv_status_t(varbuf &)> append;
    } cases[] = {
        {"width", [](varbuf &v) { return orv_sprintf_varbuf_append(&v.buf, &v.size, "a%*d", INT_MAX, 1); }},
        {"precision", [](varbuf &v) { return orv_sprintf_varbuf_append(&v.buf, &v.size, "ab%.*d", INT_MAX, 1); }},
        {"position", [](varbuf &v) { return orv_sprintf_varbuf_append(&v.buf, &v.size, "%5000$d", 1); }},
    };
    for (auto &c : cases) {
        varbuf v;
        malloc_allowance::left = 64;
        // Text from before the refused append, which must still be there unchanged afterwards.
        EXPECT_EQ(orv_sprintf_varbuf_append(&v.buf, &v.size, "kept"), ORV_OK);
        EXPECT_EQ(c.append(v), ORV_E_BUF_TOO_SMALL) << c.what;
        EXPECT_EQ(v.size, 128u) << c.what;
        EXPECT_STREQ(v.buf, "kept") << c.what;
    }
}

/* ---- Stream output ---- */

struct memstream {
    char *data = nullptr;
    size_t size = 0;
    // data and size are declared first, so they are initialised before open_memstream receives
    // their addresses. In the other order their initialisers would overwrite what it stored.
    FILE *fp = open_memstream(&data, &size);
    std::string text()
    {
        // data and size are brought up to date by a flush or a close, so reading them without this
        // could miss recent output.
        fflush(fp);
        return std::string(data, size);
    }
    ~memstream()
    {
        fclose(fp);
        // The buffer belongs to the caller of open_memstream, and it may be freed only once the
        // stream is closed.
        free(data);
    }
};

// Gives the va_list entry point a variadic form. tmp1 is the buffer the text is first tried in,
// and tmp2 is the formatter's working storage.
void vfprintf_unlocked(FILE *fp, char *tmp1, size_t tmp1_sz, orv_log_var_buf_t *tmp2, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    orv_vfprintf_unlocked(fp, tmp1, tmp1_sz, tmp2, format, ap);
    va_end(ap);
}

// A stream has no length limit of its own, so a text larger than the temporary buffer must still
// arrive whole and once.
TEST(Fprintf, WritesTextsOfAnyLength)
{
    std::string big(10000, 'b');
    memstream ms;
    orv_fprintf(ms.fp, "%d ~E|", 7, 0u);
    orv_fprintf(ms.fp, "%s|", big.c_str());
    EXPECT_EQ(ms.text(), "7 0x0 (Success)|" + big + "|");

    memstream us;
    orv_log_var_buf_t work;
    // "fits" goes through these 16 bytes, the 10002 characters of the second text cannot, and the
    // third call offers no buffer at all. The output has to be right in each case.
    char small[16];
    vfprintf_unlocked(us.fp, small, sizeof(small), &work, "%s", "fits");
    vfprintf_unlocked(us.fp, small, sizeof(small), &work, "[%s]", big.c_str());
    vfprintf_unlocked(us.fp, nullptr, 0, &work, "<%d>", 5);
    EXPECT_EQ(us.text(), "fits[" + big + "]<5>");
}

} // namespace
