#pragma once

#include "DocumentSession.h"
#include "readerTool.h"

#include <memory>

namespace qn::test {

// What the document controller gives its opener: the viewer's session.
inline DocumentOpener readerOpener()
{
    return DocumentSession::opener({.outline = true});
}

// The session behind what an opener handed on; null for nothing.
inline std::shared_ptr<DocumentSession> sessionOf(const std::shared_ptr<OpenedDocument> &opened)
{
    const auto opening = std::dynamic_pointer_cast<DocumentSession::Opening>(opened);
    return opening ? opening->session : nullptr;
}

} // namespace qn::test
