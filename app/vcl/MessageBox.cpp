#include "vcl/MessageBox.h"

#include "vcl/Application.h"

#include <QMessageBox>

namespace vcl {

namespace {

std::function<void(const TMessageRequest&)>& Presenter() {
    static std::function<void(const TMessageRequest&)> presenter;
    return presenter;
}

void Present(TMessageKind kind, const std::string& text) {
    if (Presenter()) {
        Presenter()(TMessageRequest{kind, text});
        return;
    }
    QMessageBox box(kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QString::fromLocal8Bit(ApplicationTitle()), QString::fromLocal8Bit(text),
                    QMessageBox::Ok);
    box.setObjectName(kind == TMessageKind::Error ? "ErrorBox" : "MessageBox");
    box.exec();
}

} // namespace

void SetMessageBoxPresenter(std::function<void(const TMessageRequest&)> presenter) {
    Presenter() = std::move(presenter);
}

void ShowMessage(const std::string& text) {
    Present(TMessageKind::Plain, text);
}

void ShowErrorMessage(const std::string& text) {
    Present(TMessageKind::Error, text);
}

} // namespace vcl
