#pragma once

// What a window does when the web process behind its page ends (a crash, the out-of-memory killer): its page is
// loaded again at once, and when it ends again soon after such a load, the artist is told and chooses, so a page
// that takes its process down as it loads never reloads without end.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::shell {

// An end this soon after a load that followed an end counts as "again at once".
inline constexpr std::chrono::seconds ENDED_AGAIN_WITHIN { 20 };

class PageRevival {
public:
    using Clock = std::chrono::steady_clock;
    enum class Answer {
        LoadAgain,
        Tell,
    };

    // The page's process ended at `now`. LoadAgain counts as a load.
    Answer ended(Clock::time_point now)
    {
        if (m_last_load && now - *m_last_load < ENDED_AGAIN_WITHIN)
            return Answer::Tell;
        m_last_load = now;
        return Answer::LoadAgain;
    }

    // The artist asked for the page again after being told: a load like the automatic one, so an end soon after it
    // tells again rather than loading again.
    void loaded_by_artist(Clock::time_point now) { m_last_load = now; }

private:
    std::optional<Clock::time_point> m_last_load;
};

// The message shown when the page ended again at once, in the interface language (`language`: "en", "fr", "ar";
// anything else is English).
struct PageEndTexts {
    char const* title;
    char const* detail;
    char const* load_again;
    char const* quit;
};
PageEndTexts page_end_texts(std::string_view language);

}
