// What a socket's blocking waits need of a wait control when the thread's
// queue is not pumped directly: a caption for the seconds left, visibility,
// and a count that Run blocks on until Stop or the end of the count.
#pragma once

#include "Component.h"

#include <string>

class TWait : public TComponent {
public:
    using TComponent::TComponent;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual void Run() = 0;
    virtual void Start() = 0;
    virtual bool Running() const = 0;
    virtual void Stop() = 0;
};
