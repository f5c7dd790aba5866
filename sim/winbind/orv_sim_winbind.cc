/* The stand-in identity daemon (see the header). */
#include "sim/winbind/orv_sim_winbind.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// Runs a loopback TCP server on one thread that cuts each connection's byte stream into 1320-byte
// requests and answers them with an 800-byte record, sometimes followed by extra bytes. Answers
// come from the users, groups, configuration and lists registered beforehand or while it runs;
// queued faults bend the timing, framing or content. serve() reads and logs a request, handle()
// applies the connection-level faults, and answer() builds the reply. The mutex guards the tables,
// faults and request log, while the connection list has no lock and belongs to the server thread
// until stop() has joined it.
constexpr size_t REQ = 1320, ANS = 800;

uint32_t get32(const std::vector<uint8_t> &r, size_t off)
{
    // Copied rather than cast, since the offset into the byte vector need not be aligned; the
    // value stays in host byte order.
    uint32_t v;
    memcpy(&v, r.data() + off, 4);
    return v;
}
void put32(std::vector<uint8_t> &r, size_t off, uint32_t v) { memcpy(r.data() + off, &v, 4); }
std::string get_text(const std::vector<uint8_t> &r, size_t off, size_t len)
{
    // The length bound also ends a field that has no zero byte.
    size_t n = 0;
    while (n < len && r[off + n] != 0)
        n++;
    return std::string((const char *)r.data() + off, n);
}
void put_text(std::vector<uint8_t> &r, size_t off, size_t len, const std::string &s)
{
    // No terminator is written: the text ends at the zeros already in the record, so a text as
    // long as the field leaves none.
    memcpy(r.data() + off, s.data(), std::min(s.size(), len));
}

} // namespace

std::vector<uint8_t> orv_sim_winbind::sid::bytes() const
{
    // The fixed 68-byte form: revision, count, six authority bytes, then 15 four-byte slots (8 + 4
    // * 15 = 68). Two sub-ids fill bytes 8 to 15 and the rest stays zero.
    std::vector<uint8_t> b(68, 0);
    b[0] = rev;
    b[1] = (uint8_t)subs.size();
    memcpy(&b[2], auth, 6);
    for (size_t i = 0; i < subs.size() && i < 15; i++)
        memcpy(&b[8 + 4 * i], &subs[i], 4);
    return b;
}

// Comparing the encoded form works because unused slots are always zero.
bool orv_sim_winbind::sid::operator==(const sid &o) const { return bytes() == o.bytes(); }

orv_sim_winbind::sid orv_sim_winbind::make_sid(uint8_t auth_last, std::vector<uint32_t> subs)
{
    sid s;
    s.auth[5] = auth_last;
    s.subs = std::move(subs);
    return s;
}

orv_sim_winbind::orv_sim_winbind() = default;

orv_sim_winbind::~orv_sim_winbind() { stop(); }

void orv_sim_winbind::add_user(const user &u)
{
    std::lock_guard<std::mutex> g(m_);
    users_.push_back(u);
}

void orv_sim_winbind::add_group(const group &gr)
{
    std::lock_guard<std::mutex> g(m_);
    groups_.push_back(gr);
}

void orv_sim_winbind::set_config(const config &c)
{
    std::lock_guard<std::mutex> g(m_);
    config_ = c;
}

void orv_sim_winbind::set_list(uint32_t cmd, std::vector<uint8_t> extra)
{
    std::lock_guard<std::mutex> g(m_);
    lists_[cmd] = std::move(extra);
}

void orv_sim_winbind::add_fault(const fault &f)
{
    std::lock_guard<std::mutex> g(m_);
    faults_.push_back(f);
}

void orv_sim_winbind::clear_faults()
{
    std::lock_guard<std::mutex> g(m_);
    faults_.clear();
}

bool orv_sim_winbind::take_fault(uint32_t cmd, fault_kind kind, uint32_t *value)
{
    std::lock_guard<std::mutex> g(m_);
    // answer() already holds the mutex, which is not recursive, so it must call the locked variant
    // directly instead of this one.
    return take_fault_locked(cmd, kind, value);
}

bool orv_sim_winbind::take_fault_locked(uint32_t cmd, fault_kind kind, uint32_t *value)
{
    // The first match in insertion order wins. A fault with cmd 0 matches every command. A
    // positive times counts down to 0, after which the entry is skipped, while a negative one is
    // never used up. Without a match, *value is left as the caller set it.
    for (fault &f : faults_) {
        if (f.kind != kind || (f.cmd != 0 && f.cmd != cmd) || f.times == 0)
            continue;
        if (f.times > 0)
            f.times--;
        *value = f.value;
        return true;
    }
    return false;
}

uint16_t orv_sim_winbind::start()
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays zero, so the system picks a free one; getsockname() below reads it back for
    // the caller.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, (sockaddr *)&a, sizeof(a)) != 0 || listen(listen_fd_, 16) != 0)
        return 0;
    socklen_t len = sizeof(a);
    getsockname(listen_fd_, (sockaddr *)&a, &len);
    // Cleared before the thread starts, or a start after a stop would leave serve() at once.
    stop_ = false;
    thread_ = std::thread([this] { serve(); });
    return ntohs(a.sin_port);
}

void orv_sim_winbind::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (!thread_.joinable())
        return;
    stop_ = true;
    // The join must come before the connections are closed, because serve() uses them without a
    // lock.
    thread_.join();
    for (conn &c : conns_)
        close(c.fd);
    conns_.clear();
    close(listen_fd_);
    listen_fd_ = -1;
}

// Only raises a flag; the server thread closes the connections at the top of its next pass, so
// they may still be open when this returns.
void orv_sim_winbind::drop_connections() { drop_ = true; }

std::vector<std::vector<uint8_t>> orv_sim_winbind::requests() const
{
    std::lock_guard<std::mutex> g(m_);
    return requests_;
}

bool orv_sim_winbind::wait_requests(size_t n, int seconds) const
{
    std::unique_lock<std::mutex> g(m_);
    // Requests are logged before they are handled, so success means n have arrived, not that they
    // have been answered.
    return cv_.wait_for(g, std::chrono::seconds(seconds), [&] { return requests_.size() >= n; });
}

bool orv_sim_winbind::write_all(int fd, const uint8_t *p, size_t n, size_t chunk)
{
    while (n > 0) {
        // A chunk of 0 sends all that remains. With 800 bytes and a chunk of 300, the pieces are
        // 300, 300 and 200, with a pause after each so that the reader is likely to see them
        // separately.
        size_t want = chunk != 0 && chunk < n ? chunk : n;
        // MSG_NOSIGNAL turns a peer that has gone away into a failed send instead of a SIGPIPE
        // that would end the process.
        ssize_t w = send(fd, p, want, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
        if (chunk != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void orv_sim_winbind::serve()
{
    while (!stop_) {
        if (drop_.exchange(false)) {
            for (conn &c : conns_)
                close(c.fd);
            conns_.clear();
        }
        // Slot 0 is the listener and slot i belongs to conns_[i - 1]; the loop below depends on
        // this pairing.
        std::vector<pollfd> fds;
        fds.push_back({listen_fd_, POLLIN, 0});
        for (conn &c : conns_)
            fds.push_back({c.fd, POLLIN, 0});
        // The 10 ms timeout bounds how long an idle server takes to notice a stop or a drop
        // request.
        if (poll(fds.data(), fds.size(), 10) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd >= 0) {
                // Appending keeps the existing pairing intact; the new connection is first polled
                // on the next pass.
                conns_.push_back({fd, {}});
                connections_++;
            }
        }
        for (size_t i = 1; i < fds.size(); i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            conn &c = conns_[i - 1];
            uint8_t buf[4096];
            // Hang-ups and errors are read too: recv() then returns zero or less once no data is
            // left, which closes the connection.
            ssize_t r = recv(c.fd, buf, sizeof(buf), 0);
            bool keep = r > 0;
            if (keep)
                c.in.insert(c.in.end(), buf, buf + r);
            // One read may hold several requests or part of one. With 3000 bytes buffered, two are
            // handled and 360 bytes wait for more input.
            while (keep && c.in.size() >= REQ) {
                std::vector<uint8_t> req(c.in.begin(), c.in.begin() + REQ);
                c.in.erase(c.in.begin(), c.in.begin() + REQ);
                {
                    std::lock_guard<std::mutex> g(m_);
                    requests_.push_back(req);
                }
                cv_.notify_all();
                keep = handle(c, req);
            }
            if (!keep) {
                close(c.fd);
                // Marked rather than erased, since erasing here would shift the indexes of the
                // connections still to be visited.
                c.fd = -1;
            }
        }
        std::vector<conn> live;
        for (conn &c : conns_)
            if (c.fd >= 0)
                live.push_back(std::move(c));
        conns_ = std::move(live);
    }
}

bool orv_sim_winbind::handle(conn &c, const std::vector<uint8_t> &req)
{
    const uint32_t cmd = get32(req, 4);
    uint32_t v = 0;
    // The return value tells serve() whether to keep the connection. These checks come before the
    // answer is built, so a closed or silent request uses up none of the later faults.
    if (take_fault(cmd, fault_kind::close, &v))
        return false;
    if (take_fault(cmd, fault_kind::silent, &v))
        return true;
    // The sleep holds up every connection, as they share this thread.
    if (take_fault(cmd, fault_kind::delay_ms, &v))
        std::this_thread::sleep_for(std::chrono::milliseconds(v));
    std::vector<uint8_t> ans = answer(req);
    // Stays 0 when no such fault is queued, which write_all() takes as unchunked.
    uint32_t chunk = 0;
    (void)take_fault(cmd, fault_kind::chunked, &chunk);
    if (!write_all(c.fd, ans.data(), ans.size(), chunk))
        return false;
    if (take_fault(cmd, fault_kind::unsolicited, &v)) {
        // The fault's value is the number of additional bare records sent right behind the real
        // answer.
        for (uint32_t i = 0; i < v; i++) {
            std::vector<uint8_t> extra(ANS, 0);
            put32(extra, 0, ANS);
            put32(extra, 4, 6);
            if (!write_all(c.fd, extra.data(), extra.size(), 0))
                return false;
        }
    }
    return true;
}

std::vector<uint8_t> orv_sim_winbind::answer(const std::vector<uint8_t> &req)
{
    // Held for the whole build, because the lookups return pointers into the user and group
    // vectors.
    std::lock_guard<std::mutex> g(m_);
    const uint32_t cmd = get32(req, 4);
    std::vector<uint8_t> ans(ANS, 0);
    std::vector<uint8_t> extra;
    // Stays 6 unless a lookup finds nothing (2) or the command has no case here (0).
    uint32_t result = 6;
    auto user_by_uid = [&](uint32_t uid) -> const user * {
        for (const user &u : users_)
            if (u.uid == uid)
                return &u;
        return nullptr;
    };
    auto user_by_sid = [&](const std::vector<uint8_t> &s) -> const user * {
        for (const user &u : users_)
            if (u.user_sid.bytes() == s)
                return &u;
        return nullptr;
    };
    auto user_by_name = [&](const std::string &n) -> const user * {
        for (const user &u : users_)
            if (u.name == n)
                return &u;
        return nullptr;
    };
    auto group_by = [&](auto pred) -> const group * {
        for (const group &gr : groups_)
            if (pred(gr))
                return &gr;
        return nullptr;
    };
    auto put_sid = [&](size_t off, const sid &s) {
        std::vector<uint8_t> b = s.bytes();
        memcpy(&ans[off], b.data(), b.size());
    };
    auto put_name = [&](const std::string &n) {
        uint32_t unused;
        if (take_fault_locked(cmd, fault_kind::long_name, &unused))
            memset(&ans[16], 'n', 256);
        else
            put_text(ans, 16, 255, n);
    };
    const std::vector<uint8_t> req_sid(req.begin() + 556, req.begin() + 556 + 68);
    switch (cmd) {
    case 1:
    case 2:
        // A command with no list set yields an empty one, so the bare record is sent.
        extra = lists_[cmd];
        break;
    case 12: {
        const user *u = user_by_name(get_text(req, 276, 256));
        // The group arrives as decimal text; text without leading digits gives 0.
        const uint32_t gid = (uint32_t)strtoul(get_text(req, 788, 256).c_str(), nullptr, 10);
        uint32_t member = 0;
        if (u != nullptr)
            for (const sid &s : u->groups)
                if (s == unix_group_sid(gid))
                    member = 1;
        // An unknown user is reported as not a member, with the result still 6.
        put32(ans, 8, member);
        break;
    }
    case 13:
        put32(ans, 8, config_.unix_only);
        put_text(ans, 12, 256, config_.domain);
        put_text(ans, 268, 256, config_.version);
        put_sid(524, config_.domain_sid);
        break;
    case 14:
        if (const user *u = user_by_uid(get32(req, 540))) {
            put32(ans, 12, u->bidir);
            put_name(u->name);
            put_sid(288, u->user_sid);
        } else {
            result = 2;
        }
        break;
    case 15:
        if (const user *u = user_by_sid(req_sid)) {
            put32(ans, 12, u->bidir);
            put32(ans, 272, u->uid);
            put_name(u->name);
        } else {
            result = 2;
        }
        break;
    case 16: {
        sid member = make_sid(0, {});
        const group *gr = group_by([&](const group &x) { return x.group_sid.bytes() == req_sid; });
        uint32_t is = 0;
        if (gr != nullptr)
            for (const user &u : users_)
                if (!u.user_sid.subs.empty() && u.user_sid.subs.back() == get32(req, 548))
                    for (const sid &s : u.groups)
                        if (s == gr->group_sid)
                            is = 1;
        put32(ans, 284, is);
        break;
    }
    case 17:
    case 19:
        if (const user *u = user_by_name(get_text(req, 284, 256))) {
            put_sid(288, u->user_sid);
            put32(ans, 272, u->uid);
        } else {
            result = 2;
        }
        break;
    case 18:
    case 20: {
        const std::string n = get_text(req, 284, 256);
        if (const group *gr = group_by([&](const group &x) { return x.name == n; })) {
            put_sid(288, gr->group_sid);
            put32(ans, 276, gr->gid);
        } else {
            result = 2;
        }
        break;
    }
    case 21: {
        const uint32_t kind = get32(req, 276);
        // The kind selects the key: 1 user id, 2 group id, 3 user sid, 4 group sid. Any other kind
        // leaves both pointers null and gives result 2.
        const user *u = kind == 1 ? user_by_uid(get32(req, 540)) : kind == 3 ? user_by_sid(req_sid) : nullptr;
        const group *gr =
            kind == 2 ? group_by([&](const group &x) { return x.gid == get32(req, 544); })
            : kind == 4 ? group_by([&](const group &x) { return x.group_sid.bytes() == req_sid; })
                        : nullptr;
        if (u != nullptr)
            put_name(u->name);
        else if (gr != nullptr)
            put_name(gr->name);
        else
            result = 2;
        break;
    }
    case 23: {
        const uint32_t kind = get32(req, 276);
        const user *u = kind == 1 ? user_by_uid(get32(req, 540)) : kind == 3 ? user_by_sid(req_sid) : nullptr;
        if (u == nullptr) {
            result = 2;
            break;
        }
        for (const sid &s : u->groups) {
            std::vector<uint8_t> b = s.bytes();
            // Sids follow the record back to back, 68 bytes each: three groups add 204 bytes, for
            // a length of 1004.
            extra.insert(extra.end(), b.begin(), b.end());
        }
        uint32_t n = (uint32_t)u->groups.size();
        uint32_t forced;
        // Only the count changes; the sids sent stay as they are, so the two can disagree.
        if (take_fault_locked(cmd, fault_kind::num_sids, &forced))
            n = forced;
        put32(ans, 356, n);
        break;
    }
    default:
        result = 0;
    }
    put32(ans, 4, result);
    uint32_t length = (uint32_t)(ANS + extra.size());
    uint32_t forced_len;
    if (take_fault_locked(cmd, fault_kind::length, &forced_len)) {
        length = forced_len;
        // The trailing bytes are cut or padded with 0xEE to fit the forced length, up to 4096. A
        // forced 1000 sends 200 of them; a forced 400 sends none, but the full 800-byte record
        // still goes out.
        extra.resize(forced_len > ANS ? std::min<uint32_t>(forced_len - ANS, 4096) : 0, 0xEE);
    }
    put32(ans, 0, length);
    ans.insert(ans.end(), extra.begin(), extra.end());
    return ans;
}
