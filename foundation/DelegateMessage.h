// The one way a sender talks to its delegate. A delegate protocol is an
// abstract class with an `enum Message` naming its optional messages and
// `bool answers(Message) const` (false in the base class); each message is
// a virtual member with a do-nothing default. A receiver overrides the
// messages it handles and names them in answers(). A sender never calls a
// message directly: sendMessage asks first and sends only on yes, and an
// unanswered message yields the result type's default (false, nothing).
#pragma once

#include <utility>

namespace qn {

template <typename Protocol, typename R, typename... Params, typename... Args>
R sendMessage(Protocol *receiver, typename Protocol::Message message, R (Protocol::*member)(Params...),
              Args &&...args)
{
    if (!receiver || !receiver->answers(message))
        return R();
    return (receiver->*member)(std::forward<Args>(args)...);
}

} // namespace qn
