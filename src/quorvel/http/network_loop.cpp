#include "quorvel/http/network_loop.hpp"

#include <cstdio>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>


namespace quorvel::http_detail {

namespace {

// `unanswered`: the server was reached and no answer's head came back.
TransportFailure classify(CURLcode code, bool unanswered)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return TransportFailure::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransportFailure::Connect;
    case CURLE_BAD_CONTENT_ENCODING:
        return TransportFailure::Decode;
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    // An empty reply, or one that is no HTTP: the request went out and no answer came.
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
        return TransportFailure::Send;
    // Also the HTTPS-only refusal before anything is sent, and a redirect to another scheme: only a reply
    // without a status line (read as HTTP/0.9, which is refused) or a reset before one is a failed send.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_RECV_ERROR:
        return unanswered ? TransportFailure::Send : TransportFailure::Other;
    default:
        return TransportFailure::Other;
    }
}

class Loop;

// A transfer while the loop runs it.
struct Running {
    Running(Loop& owner, asio::io_context& context, std::unique_ptr<Transfer> t)
        : loop(owner)
        , transfer(std::move(t))
        , idle(context)
    {
    }
    Loop& loop;
    std::unique_ptr<Transfer> transfer;
    asio::steady_timer idle;
    bool idle_expired { false };
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
};

// One socket curl asked us to watch. Released, never closed: curl owns the descriptor.
struct Socket {
    explicit Socket(asio::io_context& context, curl_socket_t fd)
        : descriptor(context, fd)
        , fd(fd)
    {
    }
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int wanted { 0 };
    bool reading { false };
    bool writing { false };
    bool removed { false };
};

class Loop {
public:
    Loop()
        : m_work(asio::make_work_guard(m_context))
        , m_timer(m_context)
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Loop::on_socket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Loop::on_timer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        m_thread = std::thread([this] { run(); });
    }

    void start(std::unique_ptr<Transfer> transfer)
    {
        // The same object goes on: curl already holds pointers into it (error buffer, body).
        auto* raw = transfer.release();
        asio::post(m_context, [this, raw] { add(std::unique_ptr<Transfer>(raw)); });
    }

    void cancel_all(bool refuse_new)
    {
        asio::post(m_context, [this, refuse_new] {
            if (refuse_new)
                m_closed = true;
            std::vector<std::uint64_t> serials;
            serials.reserve(m_running.size());
            for (auto const& [serial, running] : m_running)
                serials.push_back(serial);
            for (auto serial : serials)
                abort(serial);
        });
    }

    // Curl callbacks, called on the loop thread from inside curl_multi_* calls.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept;
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept;

private:
    void run()
    {
        for (;;) {
            try {
                m_context.run();
                return;
            } catch (std::exception const& error) {
                // A failing handler (a bug) must not end the loop every transfer depends on.
                std::fprintf(stderr, "The network loop caught a failure: %s\n", error.what());
            } catch (...) {
                std::fprintf(stderr, "The network loop caught a failure\n");
            }
        }
    }

    void add(std::unique_ptr<Transfer> transfer)
    {
        if (m_closed) {
            auto done = std::move(transfer->done);
            done(std::unexpected(TransportError { TransportFailure::Other, { "the request was cancelled" }, 0, true }));
            return;
        }
        auto serial = ++m_next_serial;
        transfer->serial = serial;
        auto running = std::make_unique<Running>(*this, m_context, std::move(transfer));
        auto* raw = running.get();
        CURL* easy = raw->transfer->easy.get();
        curl_easy_setopt(easy, CURLOPT_PRIVATE, raw);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Loop::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, raw);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Loop::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, raw);
        m_running.emplace(serial, std::move(running));
        if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
            auto failed = take(serial);
            auto done = std::move(failed->transfer->done);
            done(std::unexpected(TransportError { TransportFailure::Other, { "the transfer could not be started" }, 0 }));
            return;
        }
        // Registered after the handle is in the multi, so an early stop finds it there.
        if (raw->transfer->request.stop.stop_possible()) {
            raw->on_stop.emplace(raw->transfer->request.stop, std::function<void()>([this, serial] {
                asio::post(m_context, [this, serial] { abort(serial); });
            }));
        }
    }

    std::unique_ptr<Running> take(std::uint64_t serial)
    {
        auto it = m_running.find(serial);
        if (it == m_running.end())
            return nullptr;
        auto running = std::move(it->second);
        m_running.erase(it);
        return running;
    }

    void abort(std::uint64_t serial)
    {
        auto it = m_running.find(serial);
        if (it == m_running.end())
            return;
        it->second->transfer->cancelled = true;
        finish(serial, CURLE_ABORTED_BY_CALLBACK);
    }

    void expire_idle(std::uint64_t serial)
    {
        auto it = m_running.find(serial);
        if (it == m_running.end())
            return;
        it->second->idle_expired = true;
        finish(serial, CURLE_OPERATION_TIMEDOUT);
    }

    void arm_idle(Running& running)
    {
        auto limit = running.transfer->request.idle_limit;
        if (!limit)
            return;
        running.idle.expires_after(*limit);
        auto serial = running.transfer->serial;
        running.idle.async_wait([this, serial](std::error_code error) {
            if (error)
                return;
            auto it = m_running.find(serial);
            // A reset that raced with the expiry moved the deadline on.
            if (it == m_running.end() || it->second->idle.expiry() > asio::steady_timer::clock_type::now())
                return;
            expire_idle(serial);
        });
    }

    void finish(std::uint64_t serial, CURLcode code)
    {
        auto running = take(serial);
        if (!running)
            return;
        running->on_stop.reset();
        running->idle.cancel();
        auto& transfer = *running->transfer;
        curl_multi_remove_handle(m_multi, transfer.easy.get());
        long status = 0;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = status;
        // Of the last head only: a redirect's or an interim head's would not be the answer's.
        curl_header* retry_after = nullptr;
        if (curl_easy_header(transfer.easy.get(), "Retry-After", 0, CURLH_HEADER, -1, &retry_after) == CURLHE_OK && retry_after)
            transfer.response.retry_after = retry_after->value;
        auto done = std::move(transfer.done);
        done(outcome(*running, code));
    }

    static HttpOutcome outcome(Running& running, CURLcode code)
    {
        auto& transfer = *running.transfer;
        auto status = transfer.response.status;
        if (transfer.cancelled)
            return std::unexpected(TransportError { TransportFailure::Other, { "the request was cancelled" }, status, true });
        if (running.idle_expired) {
            transfer.response.idle = true;
            return std::move(transfer.response);
        }
        if (transfer.response.stopped)
            return std::move(transfer.response);
        if (transfer.too_large)
            return std::unexpected(TransportError { TransportFailure::Decode,
                { fmt::format("the answer is larger than {} bytes", transfer.request.max_body.value_or(0)) }, status });
        if (code != CURLE_OK) {
            char* address = nullptr;
            curl_easy_getinfo(transfer.easy.get(), CURLINFO_PRIMARY_IP, &address);
            bool const unanswered = status == 0 && address && *address;
            TransportError failure { classify(code, unanswered), {}, status };
            if (transfer.error_text[0])
                failure.causes.emplace_back(transfer.error_text.data());
            failure.causes.emplace_back(curl_easy_strerror(code));
            return std::unexpected(std::move(failure));
        }
        return std::move(transfer.response);
    }

    void drain_messages()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            void* user = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
            auto code = message->data.result;
            // `message` is invalid once the handle is removed.
            if (auto* running = static_cast<Running*>(user))
                finish(running->transfer->serial, code);
        }
    }

    void act(curl_socket_t fd, int events)
    {
        int still_running = 0;
        curl_multi_socket_action(m_multi, fd, events, &still_running);
        drain_messages();
    }

    void watch(std::shared_ptr<Socket> const& socket)
    {
        if ((socket->wanted & CURL_POLL_IN) && !socket->reading) {
            socket->reading = true;
            socket->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [this, socket](std::error_code error) {
                socket->reading = false;
                if (error || socket->removed)
                    return;
                act(socket->fd, CURL_CSELECT_IN);
                if (!socket->removed)
                    watch(socket);
            });
        }
        if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) {
            socket->writing = true;
            socket->descriptor.async_wait(asio::posix::stream_descriptor::wait_write, [this, socket](std::error_code error) {
                socket->writing = false;
                if (error || socket->removed)
                    return;
                act(socket->fd, CURL_CSELECT_OUT);
                if (!socket->removed)
                    watch(socket);
            });
        }
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept
    {
        auto& loop = *static_cast<Loop*>(user);
        try {
            auto it = loop.m_sockets.find(fd);
            if (what == CURL_POLL_REMOVE) {
                if (it != loop.m_sockets.end()) {
                    auto socket = it->second;
                    loop.m_sockets.erase(it);
                    socket->removed = true;
                    std::error_code ignored;
                    socket->descriptor.cancel(ignored);
                    (void)socket->descriptor.release();
                }
                return 0;
            }
            if (it == loop.m_sockets.end())
                it = loop.m_sockets.emplace(fd, std::make_shared<Socket>(loop.m_context, fd)).first;
            // A direction no longer wanted keeps its pending wait; its wake-up finds nothing to do and stops.
            it->second->wanted = what;
            loop.watch(it->second);
            return 0;
        } catch (...) {
            return -1;
        }
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) noexcept
    {
        auto& loop = *static_cast<Loop*>(user);
        try {
            if (timeout_ms < 0) {
                loop.m_timer.cancel();
                return 0;
            }
            // Never acted on inside this callback: the wait completes from the loop.
            loop.m_timer.expires_after(std::chrono::milliseconds(timeout_ms));
            loop.m_timer.async_wait([&loop](std::error_code error) {
                if (!error)
                    loop.act(CURL_SOCKET_TIMEOUT, 0);
            });
            return 0;
        } catch (...) {
            return -1;
        }
    }

    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    asio::steady_timer m_timer;
    CURLM* m_multi {};
    std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> m_sockets;
    std::unordered_map<std::uint64_t, std::unique_ptr<Running>> m_running;
    std::uint64_t m_next_serial { 0 };
    bool m_closed { false };
    std::thread m_thread;
};

std::size_t Loop::on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& running = *static_cast<Running*>(user);
    auto& transfer = *running.transfer;
    std::string_view line(data, size * count);
    try {
        if (line.starts_with("HTTP/")) {
            transfer.header_block_open = true;
        } else if (transfer.header_block_open && (line == "\r\n" || line == "\n")) {
            transfer.header_block_open = false;
            long status = 0;
            curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
            // Interim and redirect heads are not the answer.
            if (status >= 200 && !(status >= 300 && status < 400)) {
                curl_off_t length = -1;
                curl_easy_getinfo(transfer.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                std::optional<std::uint64_t> declared;
                if (length >= 0)
                    declared = static_cast<std::uint64_t>(length);
                if (transfer.request.on_head && !transfer.request.on_head(status, declared)) {
                    transfer.response.stopped = true;
                    return 0;
                }
                if (!transfer.request.on_data && transfer.request.max_body && declared
                    && *declared > *transfer.request.max_body) {
                    transfer.too_large = true;
                    return 0;
                }
                transfer.success_head = status >= 200 && status <= 299;
                if (transfer.success_head)
                    running.loop.arm_idle(running);
            }
        }
        return size * count;
    } catch (...) {
        return 0;
    }
}

std::size_t Loop::on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    // Nothing may unwind through curl; a short count makes it stop with CURLE_WRITE_ERROR.
    auto& running = *static_cast<Running*>(user);
    auto& transfer = *running.transfer;
    try {
        std::string_view piece(data, size * count);
        if (transfer.request.on_data) {
            if (!transfer.request.on_data(piece)) {
                transfer.response.stopped = true;
                return 0;
            }
        } else {
            if (transfer.request.max_body && transfer.response.body.size() + piece.size() > *transfer.request.max_body) {
                transfer.too_large = true;
                return 0;
            }
            transfer.response.body.append(piece);
        }
        if (transfer.success_head)
            running.loop.arm_idle(running);
        return size * count;
    } catch (...) {
        return 0;
    }
}

Loop& loop()
{
    // Made on first need and never destroyed: transfers may still end while the process exits, and the
    // loop must outlive them.
    static Loop* instance = new Loop();
    return *instance;
}

}

void start_transfer(std::unique_ptr<Transfer> transfer)
{
    loop().start(std::move(transfer));
}

void cancel_all(bool refuse_new)
{
    loop().cancel_all(refuse_new);
}

}
