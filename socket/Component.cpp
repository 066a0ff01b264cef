/*
 * Keeps ownership and removal notices consistent while components are destroyed. Registration is
 * mutual, so whichever side dies first can tell the other and strike itself from its list.
 * Destruction keeps a fixed order: watchers are told, then owned children are deleted, then the
 * owner drops the component and is told.
 */
#include "Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_ != nullptr)
        owner_->InsertOwned(this);
}

TComponent::~TComponent() {
    destroying_ = true;
    std::vector<TComponent*> watchers;
    // Detached before the loop, so a watcher that calls RemoveFreeNotification from its handler
    // cannot alter the vector being walked.
    watchers.swap(freeNotifies_);
    for (TComponent* watcher : watchers) {
        watcher->RemoveFreeNotification(this);
        watcher->Notification(this, TOperation::opRemove);
    }
    while (!owned_.empty()) {
        TComponent* child = owned_.back();
        delete child; // its destructor removes it from owned_
    }
    if (owner_ != nullptr) {
        owner_->RemoveOwned(this);
        // If the owner is itself inside ~TComponent, this reaches the empty base version.
        owner_->Notification(this, TOperation::opRemove);
    }
}

void TComponent::FreeNotification(TComponent* other) {
    if (other == nullptr || other == this)
        return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end())
        freeNotifies_.push_back(other);
    if (std::find(other->freeNotifies_.begin(), other->freeNotifies_.end(), this) ==
        other->freeNotifies_.end())
        other->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* other) {
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), other), freeNotifies_.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::InsertOwned(TComponent* child) {
    owned_.push_back(child);
}

void TComponent::RemoveOwned(TComponent* child) {
    owned_.erase(std::remove(owned_.begin(), owned_.end(), child), owned_.end());
}
