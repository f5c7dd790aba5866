/* Not compiled: the source checks' test reads it (line numbers matter).
 * A comment saying std::vector<int> v = new int[3]; is only a comment. */
#include <new>
#include <vector>

const char *text = "std::map and new and delete in a string";
static const char named_fmt[] = "named %s ~E\n";

struct held {
    // Here delete forbids copying; it frees no memory.
    held(const held &) = delete;
};

void formats(int a, orv_status_t rc, void *p)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "missing ~S\n");
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "fine ~S\n", 0u);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "three, one short: %d ~E at %s:%d\n", a, ORV_FILE_LINE);
    // ORV_FILE_LINE supplies both the %s and the %d, so three written arguments serve four
    // conversions.
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "all: %d ~E at %s:%d\n", a, rc, ORV_FILE_LINE);
    orv_printf("width %*d and ~~ and %% need two\n", a);
    orv_printf("position %2$d %1$d\n", a);
    orv_printf(named_fmt, "x");
    orv_sprintf(buf, sizeof(buf), "~M of " ORV_TEST_STR "\n", p);
}

void memory(void *p)
{
    std::vector<int> v;
    int *q = new int;
    int *r = new (std::nothrow) int[4];
    // The placement form takes its storage from p instead of allocating.
    auto *s = new (p) held;
    delete q;
}

void *operator new(size_t size);

class pooled {
public:
    // Being noexcept, it signals failure by returning null; the new expression then yields null
    // and runs no constructor.
    static void *operator new(size_t size) noexcept;
    static void *operator new[](size_t size) noexcept;
    static void operator delete(void *p) noexcept;
    // Lookup starts in the class, so this reaches pooled::operator new, which forwards to the
    // array form.
    void *make() { return new pooled; }
};

void *pooled::operator new(size_t size) noexcept { return pooled::operator new[](size); }
// Called as a function, this returns raw storage and runs no constructor.
void *global_one(size_t size) { return ::operator new(size); }
