/*
 * Watches a control through an event filter and calls a handler when focus leaves it for another
 * control.
 */
#include "vcl/ExitEvent.h"

#include "vcl/ErrorBox.h"

#include <QEvent>
#include <QFocusEvent>
#include <QWidget>

namespace vcl {

namespace {

class TExitFilter : public QObject {
public:
    // The control becomes the filter's parent, so both go together and SetOnExit need not keep the
    // pointer.
    TExitFilter(QWidget* control, std::function<void(QObject*)> handler)
        : QObject(control), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                RunHandler([this, watched] { handler_(watched); });
        }
        // The event is never swallowed: the control still handles its own loss of focus.
        return false;
    }

private:
    std::function<void(QObject*)> handler_;
};

} // namespace

void SetOnExit(QWidget* control, std::function<void(QObject* Sender)> handler) {
    control->installEventFilter(new TExitFilter(control, std::move(handler)));
}

} // namespace vcl
