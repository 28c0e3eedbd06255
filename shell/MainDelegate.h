#pragma once

namespace qn {

// Temporary placeholder for the protocol through which the home screen and
// the side panel talk to the main window; their issues give it its
// messages.
class MainDelegate {
public:
    virtual ~MainDelegate() = default;
};

} // namespace qn
