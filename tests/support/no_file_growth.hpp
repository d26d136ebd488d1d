#pragma once

#include <sys/resource.h>

#include <csignal>

namespace quorvel::testing {

// While alive, no file of this process may grow past 0 bytes (writes fail with EFBIG): a write failure that
// even root cannot write around, unlike a folder's permissions.
class NoFileGrowth {
public:
    NoFileGrowth()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit const none { 0, m_previous.rlim_max };
        m_active = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~NoFileGrowth()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    NoFileGrowth(NoFileGrowth const&) = delete;
    NoFileGrowth& operator=(NoFileGrowth const&) = delete;

    bool active() const { return m_active; }

private:
    rlimit m_previous {};
    void (*m_handler)(int) = SIG_DFL;
    bool m_active { false };
};

}
