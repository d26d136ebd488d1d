#include "app/file_drag_steps.hpp"

namespace quorvel {

bool FileDragSteps::motion()
{
    m_leave_pending = false;
    if (m_active)
        return false;
    m_active = true;
    return true;
}

void FileDragSteps::leave()
{
    m_leave_pending = true;
}

FileDragSteps::Outcome FileDragSteps::settle_leave()
{
    if (!m_leave_pending || m_drop_pending || !m_active)
        return Outcome::Nothing;
    m_leave_pending = false;
    m_active = false;
    return Outcome::Left;
}

void FileDragSteps::drop()
{
    m_drop_pending = true;
}

FileDragSteps::Outcome FileDragSteps::data_received()
{
    if (m_drop_pending) {
        m_drop_pending = false;
        m_active = false;
        m_leave_pending = false;
        return Outcome::Dropped;
    }
    // The list of a drag that has left since starts nothing: no leave would follow to end it.
    if (!m_active)
        return Outcome::Nothing;
    return Outcome::Entered;
}

}
