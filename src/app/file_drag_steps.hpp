#pragma once

// The steps of a file drag over a web view as GTK reports them, kept apart from the toolkit so the order of its
// steps can be tested. GTK sends a leave right before every drop, and the file list arrives some time after the
// step that asked for it.

namespace quorvel {

class FileDragSteps {
public:
    enum class Outcome {
        Nothing,
        // The drag is over the view: the page hears of it with the file count.
        Entered,
        Left,
        Dropped,
    };

    // A file drag moves over the view. True when its file list must be asked for (the first motion of a drag).
    bool motion();
    // A leave, settled at the next idle turn (`settle_leave`), once a drop had its chance to come first.
    void leave();
    Outcome settle_leave();
    // A drop: its file list is asked for; `data_received` finishes it.
    void drop();
    // The asked-for file list arrived: a drop, the drag still over the view, or nothing once it left.
    Outcome data_received();

    bool is_active() const { return m_active; }

private:
    bool m_active { false };
    bool m_drop_pending { false };
    bool m_leave_pending { false };
};

}
