// In-process HTTP server used by tests in place of the maker's PHP server,
// the web platform and the notification relay.
//
// The server listens on 127.0.0.1 on a free port; requests really cross a
// socket. Every request is recorded (method, path, query, headers, raw body,
// and the body/query parsed the way PHP fills $_POST, $_GET and $_FILES).
// Answers come from scripted replies queued per path (FIFO), then from a
// handler registered for the path, else 404 with an empty body.
//
// Typical use in a QtTest:
//
//   standin::Server server;
//   server.queue("/api.php", {200, standin::apiAnswer(1, "ok")});
//   ... point the code under test at server.baseUrl() + "/api.php" ...
//   QTRY_COMPARE(server.requests("/api.php").size(), size_t(1));
//   QCOMPARE(server.requests("/api.php")[0].form.at("action"), "login");
//
// Handlers run on the server's worker threads, never on the Qt thread:
// guard anything they share with the test by a mutex (or only use the
// thread-safe calls of Server from them).

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin {

struct Request {
    std::string method;                 // "POST", "GET", ...
    std::string path;                   // "/api.php" (percent-decoded by the HTTP layer)
    std::string query;                  // raw query string without '?', "" if none
    // Headers as received. Keys keep the case the client sent; the HTTP
    // layer also adds REMOTE_ADDR, REMOTE_PORT, LOCAL_ADDR and LOCAL_PORT.
    // Use header() for a case-insensitive lookup.
    std::multimap<std::string, std::string> headers;
    std::string body;                   // raw body bytes exactly as received (also for multipart)
    // What PHP puts in $_POST. For a non-multipart body: the body split on
    // '&', each pair split at its first '=', both sides decoded with
    // phpFormDecode(); the last of a repeated key wins; a pair without '='
    // gives the key with ""; pairs with an empty key are dropped; keys with
    // '[' are kept as they are. For a multipart body: the parts that carry
    // no filename (plain text fields), as PHP does.
    std::map<std::string, std::string> form;
    std::map<std::string, std::string> get;    // query string parsed the same way ($_GET)
    // multipart/form-data parts that carry a filename ($_FILES):
    // field name -> file. The filename is kept as the client sent it.
    struct FilePart {
        std::string filename;
        std::string content;
        std::string contentType;
    };
    std::map<std::string, FilePart> files;

    // First value of a header, case-insensitive name; "" when absent.
    std::string header(const std::string& name) const;
    bool isMultipart() const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "text/html; charset=UTF-8";   // "": none for an empty body, else text/plain
    // Wait this long before answering (on the server thread, so other
    // requests go on meanwhile; clamped to 0..120000; cut short when the
    // Server is destroyed).
    int delayMs = 0;
    // Announce Content-Length = body size, send only the first half of the
    // body (rounded down), then close the connection. There is a pause of
    // about 100 ms after the headers and again before the close: without
    // it Qt 6.4 now and then resends the request and reports the short body
    // as a complete reply. Needs a non-empty body to have any effect.
    bool cutMidBody = false;
    std::vector<std::pair<std::string, std::string>> headers = {};   // extra response headers
};

using Handler = std::function<Reply(const Request&)>;

class Server {
public:
    // Listening on 127.0.0.1 when it returns: on the given port, or on a free
    // one when the port is 0. Throws std::runtime_error when it cannot bind.
    explicit Server(int port = 0);
    ~Server();                  // stops, wakes delayed replies, joins
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    std::string baseUrl() const;            // "http://127.0.0.1:<port>"

    // Handler for a path (exact match, any method). Replaces an earlier one;
    // an empty Handler removes it. Thread-safe.
    void on(const std::string& path, Handler h);
    // Scripted answers for a path, served FIFO before the handler. Thread-safe.
    void queue(const std::string& path, Reply r);
    // Every request recorded so far, in arrival order (thread-safe copy).
    // A request is recorded once its body has been read, before its answer
    // is computed (so also before any delay).
    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& path) const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// {"state":<state>,"msj":"<msj escaped>","dataResult":<dataResultJsonValue>}
// dataResultJsonValue is inserted raw (pass "\"abc\"" for a text); "" counts as null.
std::string apiAnswer(int state, const std::string& msj, const std::string& dataResultJsonValue = "null");
std::string jsonString(const std::string& s);   // JSON string literal, quotes included
std::string b64(const std::string& bytes);      // standard Base64, '=' padding, no line breaks
std::string unb64(const std::string& text);     // inverse; skips characters outside the alphabet
std::string phpFormDecode(const std::string& s); // '+' -> ' ', %XX decoded, bad escapes kept as they are

}  // namespace standin
