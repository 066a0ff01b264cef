// The object model the components share: an owner that destroys what it owns,
// removal notices between components that refer to each other, and the base
// exception with its message.
#pragma once

#include <exception>
#include <string>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

enum class TOperation { opInsert, opRemove };

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    // Asks to be told (Notification with opRemove) when the other component is
    // destroyed; the request is mutual.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);

protected:
    virtual void Notification(TComponent* component, TOperation operation);
    // True from the start of the destructor on.
    bool Destroying() const { return destroying_; }

private:
    void InsertOwned(TComponent* child);
    void RemoveOwned(TComponent* child);

    TComponent* owner_ = nullptr;
    std::vector<TComponent*> owned_;
    std::vector<TComponent*> freeNotifies_;
    bool destroying_ = false;
};

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};
