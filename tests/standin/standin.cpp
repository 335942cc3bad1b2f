#include "standin.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace standin {

namespace {

// Upper bound applied by waitFor, so any reply delay is held to two minutes however large
// Reply::delayMs is.
constexpr int kMaxDelayMs = 120000;
// Largest request body the HTTP layer accepts, 512 MiB.
constexpr size_t kMaxPayload = size_t(512) * 1024 * 1024;
// Largest slice handed to the sink per provider call, so a big body goes out in several writes of
// at most 256 KiB.
constexpr size_t kWriteChunk = 256 * 1024;
// Pause used by cut replies after the headers and before the early close.
constexpr int kCutPauseMs = 100;
// The HTTP layer looks at Content-Type to decide whether to parse a
// multipart body itself (and then throws the raw bytes away). We hide the
// real value under this name while the body is read, and put it back
// before the request is recorded.
const char* const kHiddenContentType = "X-Standin-Hidden-Content-Type";

// ASCII-only lowering with no locale, so bytes outside A-Z, including UTF-8 bytes, pass through
// unchanged.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithNoCase(const std::string& s, const std::string& prefix)
{
    // Takes the prefix-length substring and compares it ignoring case; a string shorter than the
    // prefix is never a match.
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string trim(const std::string& s)
{
    // Strips only spaces and tabs, not CR or LF; an all-blank string gives an empty result.
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a non-hex character, which the decoder uses to keep a malformed escape as written.
    return -1;
}

const char* findByte(const char* from, const char* end, char c)
{
    // Returns end rather than null when the byte is absent, so callers can take std::min of two
    // hits and test against end.
    const void* hit = std::memchr(from, c, size_t(end - from));
    return hit ? static_cast<const char*>(hit) : end;
}

// '+' -> ' ', %XX decoded, bad escapes kept. Bodies can be tens of
// megabytes and tests usually run unoptimised builds, so the scanning is
// left to memchr.
void formDecodeInto(const char* p, const char* end, std::string& out)
{
    out.clear();
    out.reserve(size_t(end - p));
    // Both next-hit pointers are kept and only the one consumed is searched again, so each byte is
    // scanned at most once per character kind. Example: "a+b%41%zz" appends "a", a space, "b",
    // then 'A' from %41, then keeps "%" because 'z' is no hex digit, giving "a bA%zz".
    const char* plus = findByte(p, end, '+');
    const char* percent = findByte(p, end, '%');
    while (p != end) {
        const char* next = std::min(plus, percent);
        out.append(p, size_t(next - p));
        if (next == end)
            break;
        if (next == plus) {
            out.push_back(' ');
            p = next + 1;
            plus = findByte(p, end, '+');
            continue;
        }
        // '+' is no hex digit, so a decoded escape never swallows a '+'.
        const int hi = end - next > 2 ? hexValue(next[1]) : -1;
        const int lo = hi < 0 ? -1 : hexValue(next[2]);
        if (lo >= 0) {
            out.push_back(static_cast<char>(hi * 16 + lo));
            p = next + 3;
        } else {
            out.push_back('%');
            p = next + 1;
        }
        percent = findByte(p, end, '%');
    }
}

// PHP's parsing of "a=1&b=2" into $_POST / $_GET (without array keys).
std::map<std::string, std::string> parsePhpPairs(const std::string& text)
{
    // Example: "a=1&&b&=x&a=2" yields a="2" and b="". The empty pair is skipped, "=x" has an empty
    // key and is dropped, and the later a overwrites the earlier.
    std::map<std::string, std::string> out;
    const char* p = text.data();
    const char* const end = p + text.size();
    std::string key, value;
    while (p < end) {
        const char* pairEnd = findByte(p, end, '&');
        if (pairEnd != p) {
            const char* eq = findByte(p, pairEnd, '=');
            formDecodeInto(p, eq, key);
            if (eq != pairEnd)
                formDecodeInto(eq + 1, pairEnd, value);
            else
                value.clear();
            if (!key.empty())
                out.insert_or_assign(std::move(key), std::move(value));
        }
        // When pairEnd is end this moves one past end, which only ends the loop and is never read.
        p = pairEnd + 1;
    }
    return out;
}

// Value of a parameter in a header like
//   form-data; name="file"; filename="a b.txt"
// Quoted values may contain ';' and backslash-escaped quotes.
bool headerParam(const std::string& header, const std::string& name, std::string& value)
{
    // The search starts after the first ';', so the leading token such as form-data is never taken
    // as a parameter.
    size_t pos = header.find(';');
    while (pos != std::string::npos && pos < header.size()) {
        ++pos;
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t'))
            ++pos;
        const size_t eq = header.find('=', pos);
        const size_t semi = header.find(';', pos);
        // A segment with no '=' before the next ';' is skipped as a whole.
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            pos = semi;
            continue;
        }
        const std::string key = trim(header.substr(pos, eq - pos));
        size_t v = eq + 1;
        while (v < header.size() && (header[v] == ' ' || header[v] == '\t'))
            ++v;
        std::string val;
        if (v < header.size() && header[v] == '"') {
            ++v;
            while (v < header.size() && header[v] != '"') {
                // Only an escaped quote drops its backslash; any other backslash is copied as is.
                // Example: name="a;b" yields a;b, because a ';' inside quotes does not end the
                // value.
                if (header[v] == '\\' && v + 1 < header.size() && header[v + 1] == '"')
                    ++v;
                val += header[v++];
            }
            // v sits on the closing quote, or at the end for an unclosed quote, so the next
            // parameter starts at the following ';'.
            pos = header.find(';', v);
        } else {
            const size_t stop = header.find(';', v);
            val = trim(header.substr(v, stop == std::string::npos ? std::string::npos : stop - v));
            pos = stop;
        }
        // Parameter names match ignoring case, and the first match wins.
        if (equalsNoCase(key, name)) {
            value = val;
            return true;
        }
    }
    return false;
}

// multipart/form-data body -> plain fields (form) and file fields (files).
void parseMultipart(const std::string& contentType, const std::string& body,
                    std::map<std::string, std::string>& form,
                    std::map<std::string, Request::FilePart>& files)
{
    std::string boundary;
    // A missing or empty boundary leaves form and files untouched.
    if (!headerParam(contentType, "boundary", boundary) || boundary.empty())
        return;
    const std::string delimiter = "--" + boundary;

    size_t pos = 0;
    // Text before the first delimiter, a preamble, is skipped by finding the delimiter after a
    // CRLF.
    if (body.compare(0, delimiter.size(), delimiter) != 0) {
        pos = body.find("\r\n" + delimiter);
        if (pos == std::string::npos)
            return;
        pos += 2;
    }
    const std::string nextDelimiter = "\r\n" + delimiter;
    for (;;) {
        pos += delimiter.size();
        // compare with a start past the end of body would throw std::out_of_range, so this relies
        // on pos staying inside body.
        if (body.compare(pos, 2, "--") == 0)
            return;     // closing delimiter
        const size_t lineEnd = body.find("\r\n", pos);
        if (lineEnd == std::string::npos)
            return;
        const size_t headersStart = lineEnd + 2;
        // The search starts at the CRLF that ends the delimiter line, so a part with no header
        // lines still matches here. In that case headersEnd is lineEnd, and the header loop below
        // does not run.
        const size_t headersEnd = body.find("\r\n\r\n", headersStart - 2);
        if (headersEnd == std::string::npos)
            return;
        const size_t contentStart = headersEnd + 4;
        // The part's content stops at the CRLF before the next delimiter; that CRLF belongs to the
        // delimiter, not the content.
        const size_t contentEnd = body.find(nextDelimiter, contentStart);
        if (contentEnd == std::string::npos)
            return;

        std::string name, filename, partType;
        bool hasFilename = false;
        size_t h = headersStart;
        while (h < headersEnd) {
            size_t e = body.find("\r\n", h);
            if (e == std::string::npos || e > headersEnd)
                e = headersEnd;
            const std::string line = body.substr(h, e - h);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                const std::string key = trim(line.substr(0, colon));
                const std::string value = trim(line.substr(colon + 1));
                if (equalsNoCase(key, "Content-Disposition")) {
                    headerParam(value, "name", name);
                    hasFilename = headerParam(value, "filename", filename);
                } else if (equalsNoCase(key, "Content-Type")) {
                    partType = value;
                }
            }
            h = e + 2;
        }

        std::string content = body.substr(contentStart, contentEnd - contentStart);
        // Parts without a name are dropped, and a repeated name keeps the last part. A filename
        // parameter, even an empty one, sends the part to files.
        if (!name.empty()) {
            if (hasFilename)
                files[name] = Request::FilePart{filename, std::move(content), partType};
            else
                form[name] = std::move(content);
        }
        // Skips the CRLF so pos lands on the next "--boundary", which the loop head then steps
        // over.
        pos = contentEnd + 2;
    }
}

}  // namespace

// ---------------------------------------------------------------- Request

std::string Request::header(const std::string& name) const
{
    // Returns the first case-insensitive match; a missing header and an empty one both give "".
    for (const auto& [key, value] : headers) {
        if (equalsNoCase(key, name))
            return value;
    }
    return {};
}

bool Request::isMultipart() const
{
    // Leading blanks are trimmed first, so " Multipart/Form-Data; boundary=x" counts as multipart.
    return startsWithNoCase(trim(header("Content-Type")), "multipart/form-data");
}

// ---------------------------------------------------------------- Server

struct Server::Impl {
    // Owned by Impl so that handler lambdas capturing the Impl pointer stay valid while the server
    // runs.
    httplib::Server http;
    std::thread thread;
    int port = -1;

    // Guards handlers, queued and recorded, and is the lock stopCv waits on.
    mutable std::mutex mutex;
    std::condition_variable stopCv;
    // Set under mutex before notify_all, so a waiter cannot check it and then miss the wake-up.
    std::atomic<bool> stopping{false};
    // Set by the listen thread when listen_after_bind returns, letting the constructor tell a
    // failed start from a slow one.
    std::atomic<bool> listenReturned{false};
    std::map<std::string, Handler> handlers;
    std::map<std::string, std::deque<Reply>> queued;
    // Shared with the handler of the request: large bodies are not copied
    // more often than needed.
    std::vector<std::shared_ptr<const Request>> recorded;

    void serve(const httplib::Request& in, httplib::Response& out);
    Reply answerFor(const Request& req);
    void waitFor(int delayMs);
    void write(const Reply& reply, httplib::Response& out);
};

Server::Server(int port)
    : d(std::make_unique<Impl>())
{
    auto& http = d->http;
    // Up to 16 worker threads, so delayed replies do not hold up other requests until that many
    // are busy.
    http.new_task_queue = [] { return new httplib::ThreadPool(16); };
    http.set_payload_max_length(kMaxPayload);
    http.set_read_timeout(15);
    http.set_write_timeout(15);
    http.set_keep_alive_timeout(2);
    http.set_tcp_nodelay(true);

    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // The request object is not const in the HTTP layer; it only hands
        // it out as const. See kHiddenContentType.
        auto& mutableReq = const_cast<httplib::Request&>(req);
        // The stored value is "Content-Type:<value>"; a header name holds no colon, so serve
        // restores it by splitting at the first colon.
        auto it = mutableReq.headers.find("Content-Type");
        if (it != mutableReq.headers.end() && startsWithNoCase(trim(it->second), "multipart/")) {
            const std::string original = it->first + ':' + it->second;
            mutableReq.headers.erase(it);
            mutableReq.headers.emplace(kHiddenContentType, original);
            mutableReq.headers.emplace("Content-Type", "application/octet-stream");
        }
        // Unhandled lets routing go on to the catch-all handlers below.
        return httplib::Server::HandlerResponse::Unhandled;
    });

    Impl* impl = d.get();
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
    // Every path for these methods reaches serve, which does its own path lookup.
    http.Get(".*", handler);
    http.Post(".*", handler);
    http.Put(".*", handler);
    http.Patch(".*", handler);
    http.Delete(".*", handler);
    http.Options(".*", handler);

    // Address reuse only: a port another server listens on must stay refused
    // (the default options would share it).
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    });
    // A fixed port that is busy throws; port 0 or below asks for any free port.
    if (port > 0) {
        if (!http.bind_to_port("127.0.0.1", port))
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
        d->port = port;
    } else {
        d->port = http.bind_to_any_port("127.0.0.1");
    }
    if (d->port <= 0)
        throw std::runtime_error("standin: cannot bind a port on 127.0.0.1");
    // listen_after_bind blocks in the accept loop until http.stop(); only then does listenReturned
    // become true.
    d->thread = std::thread([impl] {
        impl->http.listen_after_bind();
        impl->listenReturned = true;
    });
    // stop() is a no-op until the accept loop runs, so wait for it.
    while (!http.is_running()) {
        if (d->listenReturned) {
            d->thread.join();
            throw std::runtime_error("standin: the accept loop ended at once");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Server::~Server()
{
    {
        // stopping is set under the lock and notify_all comes next, so replies waiting in waitFor
        // wake at once. After that, http.stop() ends the accept loop and the join waits for the
        // listen thread.
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->stopCv.notify_all();
    d->http.stop();
    if (d->thread.joinable())
        d->thread.join();
}

int Server::port() const
{
    return d->port;
}

std::string Server::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(d->port);
}

void Server::on(const std::string& path, Handler h)
{
    std::lock_guard lock(d->mutex);
    // Passing an empty Handler removes the path's handler instead of storing it.
    if (h)
        d->handlers[path] = std::move(h);
    else
        d->handlers.erase(path);
}

void Server::queue(const std::string& path, Reply r)
{
    std::lock_guard lock(d->mutex);
    // Replies per path are used first-in first-out and take precedence over the path's handler
    // until the queue is empty.
    d->queued[path].push_back(std::move(r));
}

std::vector<Request> Server::requests() const
{
    std::lock_guard lock(d->mutex);
    std::vector<Request> out;
    out.reserve(d->recorded.size());
    // Copies each recorded Request under the lock, so the caller gets a snapshot unaffected by
    // later requests or clearRequests.
    for (const auto& r : d->recorded)
        out.push_back(*r);
    return out;
}

std::vector<Request> Server::requests(const std::string& path) const
{
    std::lock_guard lock(d->mutex);
    std::vector<Request> out;
    for (const auto& r : d->recorded) {
        // Matches the path exactly; the query string is stored apart and plays no part.
        if (r->path == path)
            out.push_back(*r);
    }
    return out;
}

void Server::clearRequests()
{
    std::lock_guard lock(d->mutex);
    // Drops only the server's references; a request still being handled keeps its own shared_ptr.
    d->recorded.clear();
}

void Server::Impl::serve(const httplib::Request& in, httplib::Response& out)
{
    auto shared = std::make_shared<Request>();
    Request& req = *shared;
    req.method = in.method;
    req.path = in.path;
    // Everything after the first '?' of the target is kept raw as the query and decoded into get
    // below.
    const auto q = in.target.find('?');
    if (q != std::string::npos)
        req.query = in.target.substr(q + 1);
    const auto hidden = in.headers.find(kHiddenContentType);
    for (const auto& [key, value] : in.headers) {
        // When the pre-routing step hid a multipart Content-Type, both the hidden entry and its
        // application/octet-stream placeholder are left out. The original header is then restored
        // below.
        if (hidden == in.headers.end() || !(equalsNoCase(key, kHiddenContentType) || equalsNoCase(key, "Content-Type")))
            req.headers.emplace(key, value);
    }
    if (hidden != in.headers.end()) {
        const auto colon = hidden->second.find(':');
        req.headers.emplace(hidden->second.substr(0, colon), hidden->second.substr(colon + 1));
    }
    // Take the body over instead of copying it: the HTTP layer does not look
    // at it again once the handler has run (and its Request is not const).
    req.body = std::move(const_cast<httplib::Request&>(in).body);
    // Query fields are decoded whatever the method; body fields are decoded as multipart only when
    // the restored Content-Type says so, otherwise as a URL-encoded form.
    req.get = parsePhpPairs(req.query);
    if (req.isMultipart())
        parseMultipart(req.header("Content-Type"), req.body, req.form, req.files);
    else
        req.form = parsePhpPairs(req.body);

    {
        std::lock_guard lock(mutex);
        // Recorded before the answer is chosen, so the request shows in requests() even when its
        // reply is delayed or its handler throws.
        recorded.push_back(shared);
    }

    Reply reply = answerFor(req);
    waitFor(reply.delayMs);
    write(reply, out);
}

Reply Server::Impl::answerFor(const Request& req)
{
    Handler handler;
    {
        std::lock_guard lock(mutex);
        // Lookup is by path alone, not by method, so one queued reply answers the next request of
        // any method.
        auto q = queued.find(req.path);
        if (q != queued.end() && !q->second.empty()) {
            Reply r = std::move(q->second.front());
            q->second.pop_front();
            return r;
        }
        auto h = handlers.find(req.path);
        if (h == handlers.end()) {
            Reply notFound;
            notFound.status = 404;
            return notFound;
        }
        // The handler is copied out and called after the lock is released, so a handler may call
        // on, queue or requests without deadlocking on this non-recursive mutex.
        handler = h->second;
    }
    try {
        return handler(req);
    } catch (const std::exception& e) {
        Reply r;
        r.status = 500;
        r.contentType = "text/plain; charset=UTF-8";
        r.body = std::string("standin: handler for ") + req.path + " threw: " + e.what();
        return r;
    } catch (...) {
        Reply r;
        r.status = 500;
        r.contentType = "text/plain; charset=UTF-8";
        r.body = "standin: handler for " + req.path + " threw";
        return r;
    }
}

void Server::Impl::waitFor(int delayMs)
{
    // Example: -5 becomes 0 and returns at once, and 200000 becomes 120000.
    delayMs = std::clamp(delayMs, 0, kMaxDelayMs);
    if (delayMs == 0)
        return;
    std::unique_lock lock(mutex);
    // Returns early once stopping is set, so destroying the server does not wait out a long delay.
    stopCv.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping.load(); });
}

void Server::Impl::write(const Reply& reply, httplib::Response& out)
{
    out.status = reply.status;
    for (const auto& [key, value] : reply.headers)
        out.set_header(key, value);
    // One request per connection: clients close after each answer, so no
    // idle keep-alive connection holds up the shutdown of the server.
    out.set_header("Connection", "close");

    // An empty body sends only status and headers, with a Content-Type only when the reply names
    // one.
    if (reply.body.empty()) {
        if (!reply.contentType.empty())
            out.set_header("Content-Type", reply.contentType);
        return;
    }

    // Always answer through a provider with a fixed length: the HTTP layer
    // would otherwise compress text bodies for clients that accept gzip,
    // and a PHP server with default settings does not do that.
    auto body = std::make_shared<const std::string>(reply.body);
    // Example: a 10-byte cut body announces a length of 10 but sends only 5 bytes before closing.
    const size_t sendLimit = reply.cutMidBody ? body->size() / 2 : body->size();
    out.set_content_provider(
        body->size(), reply.contentType.empty() ? "text/plain" : reply.contentType,
        [this, body, sendLimit, cut = reply.cutMidBody](size_t offset, size_t length, httplib::DataSink& sink) {
            // Returning false ends the write, so a reply still sending stops once the server shuts
            // down.
            if (stopping)
                return false;
            // A cut reply pauses after the headers and again before the
            // connection goes, so that the client sees headers, body and
            // close as separate events. When they come in one go, Qt 6.4
            // at times resends the request and reports the short body as
            // a complete reply, which would hide the cut from the code
            // under test.
            if (cut && offset == 0)
                waitFor(kCutPauseMs);
            if (offset >= sendLimit) {
                waitFor(kCutPauseMs);
                return false;   // closes the connection before the announced end
            }
            // Each call sends no more than the layer asked for, 256 KiB, or what remains before
            // the limit.
            const size_t n = std::min({length, kWriteChunk, sendLimit - offset});
            return sink.write(body->data() + offset, n);
        });
}

// ---------------------------------------------------------------- helpers

std::string jsonString(const std::string& s)
{
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (const char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string apiAnswer(int state, const std::string& msj, const std::string& dataResultJsonValue)
{
    // dataResultJsonValue is inserted raw and must already be JSON; an empty one becomes null.
    return "{\"state\":" + std::to_string(state) + ",\"msj\":" + jsonString(msj)
        + ",\"dataResult\":" + (dataResultJsonValue.empty() ? std::string("null") : dataResultJsonValue) + "}";
}

namespace {
const char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string b64(const std::string& bytes)
{
    std::string out;
    // Every 3 input bytes give 4 characters, rounded up for a padded tail.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16)
            | (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8)
            | unsigned(static_cast<unsigned char>(bytes[i + 2]));
        out += kB64Alphabet[(v >> 18) & 63];
        out += kB64Alphabet[(v >> 12) & 63];
        out += kB64Alphabet[(v >> 6) & 63];
        out += kB64Alphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // Example: "Ma" is 0x4D6100 as one 24-bit group and gives "TWE=".
    if (rest == 1) {
        const unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        out += kB64Alphabet[(v >> 18) & 63];
        out += kB64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16)
            | (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8);
        out += kB64Alphabet[(v >> 18) & 63];
        out += kB64Alphabet[(v >> 12) & 63];
        out += kB64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string unb64(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int bits = 0;
    // Any character outside the alphabet, including '=' and whitespace, is skipped, so padding and
    // line breaks are ignored.
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        // The 24-bit mask keeps acc from growing; at most 13 bits are pending, so no needed bit is
        // lost.
        acc = ((acc << 6) | unsigned(v)) & 0xffffff;
        bits += 6;
        // A byte comes out whenever 8 bits are pending. Example: "TWE=" gives 'M' after W and 'a'
        // after E, and the 2 bits left over are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

std::string phpFormDecode(const std::string& s)
{
    std::string out;
    // Decodes the whole string as one value: '&' and '=' are left as they are, unlike
    // parsePhpPairs.
    formDecodeInto(s.data(), s.data() + s.size(), out);
    return out;
}

}  // namespace standin
