// A user at the keyboard for program-level tests: preloaded into a Cadensend
// executable (LD_PRELOAD), it runs the script named by CADENSEND_DRIVER once
// the program's event loop runs, on the program's own windows, found by their
// object names through Qt's object tree. The executable is not changed.
//
// One command per line; NAME is WINDOW.CONTROL (for example Form2.HostName):
//   set NAME TEXT       the text of an edit
//   tick NAME / untick NAME
//   click NAME          a button (a job started by it runs to its end first)
//   print NAME          "NAME=..." on the output: an edit's or label's text, or a
//                       button's "checked"/"unchecked", then "enabled"/"disabled"
//                       and the tooltip
//   wait NAME TEXT      until the control shows the text (60 s at most); of a
//                       text view, its first line that is not empty
//   choose NAME TEXT    the item of a combo box that shows TEXT
//   await WINDOW        until a window of that name is shown (60 s at most)
//   close WINDOW        closes a window, as its close button does
//   state WINDOW        "WINDOW: shown" or "WINDOW: hidden" on the output, then
//                       " minimized" and " active" where they hold
//   move WINDOW X Y     moves a window's frame to X, Y on the screen
//   lines NAME          "NAME: N lines" on the output, N the lines a text view
//                       shows, then its first line that is not empty
//   shell COMMAND       runs COMMAND with /bin/sh while the program goes on, and
//                       fails when it does; CADENSEND_WINDOW_NAME holds the
//                       X window id (decimal) of each shown window by its name
// A message box that comes up at any time, also while a click runs, is
// written to the output as "box: TEXT" and closed with its default button. Output goes to
// CADENSEND_DRIVER_OUTPUT (standard output when unset). A command that fails ends the program with exit
// code 3.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kWaitLimitMs = 60000;

class TDriver {
public:
    TDriver(QStringList lines, std::FILE* out) : lines_(std::move(lines)), out_(out) {
        QObject::connect(&boxWatch_, &QTimer::timeout, [this] { CloseBoxes(); });
        boxWatch_.start(20);
    }

    void Next() {
        CloseBoxes();
        if (next_ >= lines_.size())
            return;
        const QString line = lines_[next_++];
        if (line.trimmed().isEmpty() || line.startsWith('#')) {
            Schedule();
            return;
        }
        Run(line);
    }

private:
    void Schedule() {
        QTimer::singleShot(0, [this] { Next(); });
    }

    void Fail(const QString& why) {
        std::fprintf(out_, "driver: %s\n", qPrintable(why));
        std::fflush(out_);
        std::_Exit(3);
    }

    QWidget* Find(const QString& name) {
        const QString window = name.section('.', 0, 0);
        const QString control = name.section('.', 1);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() != window)
                continue;
            if (control.isEmpty())
                return top;
            if (auto* found = top->findChild<QWidget*>(control))
                return found;
        }
        Fail("no control " + name);
        return nullptr;
    }

    static QString FirstLine(const QPlainTextEdit* view) {
        QTextBlock block = view->document()->firstBlock();
        while (block.isValid() && block.text().isEmpty())
            block = block.next();
        return block.text();
    }

    static QString Shown(QWidget* widget) {
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            return edit->text();
        if (auto* view = qobject_cast<QPlainTextEdit*>(widget))
            return FirstLine(view);
        if (auto* label = qobject_cast<QLabel*>(widget))
            return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return button->isCheckable() ? (button->isChecked() ? "checked" : "unchecked") : button->text();
        return {};
    }

    void Run(const QString& line) {
        const QString command = line.section(' ', 0, 0);
        const QString name = line.section(' ', 1, 1);
        const QString argument = line.section(' ', 2);
        if (command == "set") {
            auto* edit = qobject_cast<QLineEdit*>(Find(name));
            if (edit == nullptr)
                Fail(name + " is no edit");
            edit->setText(argument);
        } else if (command == "tick" || command == "untick") {
            auto* button = qobject_cast<QAbstractButton*>(Find(name));
            if (button == nullptr)
                Fail(name + " is no button");
            button->setChecked(command == "tick");
        } else if (command == "click") {
            auto* button = qobject_cast<QAbstractButton*>(Find(name));
            if (button == nullptr)
                Fail(name + " is no button");
            button->click();
        } else if (command == "print") {
            QWidget* widget = Find(name);
            std::fprintf(out_, "%s=%s %s %s\n", qPrintable(name), qPrintable(Shown(widget)),
                         widget->isEnabled() ? "enabled" : "disabled", qPrintable(widget->toolTip()));
            std::fflush(out_);
        } else if (command == "choose") {
            auto* combo = qobject_cast<QComboBox*>(Find(name));
            const int index = combo != nullptr ? combo->findText(argument) : -1;
            if (index < 0)
                Fail(name + " offers no " + argument);
            combo->setCurrentIndex(index);
        } else if (command == "wait") {
            Wait(Find(name), argument);
            return;
        } else if (command == "await") {
            Await(name);
            return;
        } else if (command == "close") {
            Find(name)->close();
        } else if (command == "state") {
            QWidget* window = Find(name);
            std::fprintf(out_, "%s: %s%s%s\n", qPrintable(name), window->isVisible() ? "shown" : "hidden",
                         window->isMinimized() ? " minimized" : "",
                         window->isActiveWindow() ? " active" : "");
            std::fflush(out_);
        } else if (command == "move") {
            Find(name)->move(argument.section(' ', 0, 0).toInt(), argument.section(' ', 1, 1).toInt());
        } else if (command == "lines") {
            auto* view = qobject_cast<QPlainTextEdit*>(Find(name));
            if (view == nullptr)
                Fail(name + " is no text view");
            std::fprintf(out_, "%s: %d lines, %s\n", qPrintable(name), view->document()->blockCount(),
                         qPrintable(FirstLine(view)));
            std::fflush(out_);
        } else if (command == "shell") {
            Shell(line.section(' ', 1));
            return;
        } else {
            Fail("unknown command: " + line);
        }
        Schedule();
    }

    void Wait(QWidget* widget, const QString& text) {
        QElapsedTimer clock;
        clock.start();
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [this, widget, text, clock, poll] {
            if (Shown(widget) == text) {
                poll->deleteLater();
                Schedule();
            } else if (clock.elapsed() > kWaitLimitMs) {
                Fail("waited in vain for \"" + text + "\"; it shows \"" + Shown(widget) + "\"");
            }
        });
        poll->start();
    }

    static bool Shows(const QString& window) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == window && top->isVisible())
                return true;
        return false;
    }

    void Await(const QString& window) {
        QElapsedTimer clock;
        clock.start();
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [this, window, clock, poll] {
            if (Shows(window)) {
                poll->deleteLater();
                Schedule();
            } else if (clock.elapsed() > kWaitLimitMs) {
                Fail("waited in vain for the window " + window);
            }
        });
        poll->start();
    }

    void Shell(const QString& command) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && !top->objectName().isEmpty())
                environment.insert("CADENSEND_WINDOW_" + top->objectName(), QString::number(top->winId()));
        auto* process = new QProcess;
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(process, &QProcess::finished,
                         [this, process, command](int code, QProcess::ExitStatus) {
                             process->deleteLater();
                             if (code != 0)
                                 Fail("the command failed (" + QString::number(code) + "): " + command);
                             Schedule();
                         });
        process->start("/bin/sh", {"-c", command});
    }

    void CloseBoxes() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box == nullptr || !box->isVisible())
                continue;
            std::fprintf(out_, "box: %s\n", qPrintable(box->text()));
            std::fflush(out_);
            box->done(box->defaultButton() != nullptr ? box->standardButton(box->defaultButton())
                                                      : QMessageBox::Ok);
        }
    }

    QStringList lines_;
    qsizetype next_ = 0;
    std::FILE* out_;
    QTimer boxWatch_;
};

void StartDriver() {
    const char* script = std::getenv("CADENSEND_DRIVER");
    if (script == nullptr || *script == '\0')
        return;
    QFile file(QString::fromLocal8Bit(script));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "driver: cannot read %s\n", script);
        std::_Exit(3);
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    std::FILE* out = stdout;
    if (const char* path = std::getenv("CADENSEND_DRIVER_OUTPUT"); path != nullptr && *path != '\0')
        out = std::fopen(path, "a");
    if (out == nullptr)
        std::_Exit(3);
    static std::unique_ptr<TDriver> driver;
    driver = std::make_unique<TDriver>(lines, out);
    QTimer::singleShot(0, [] { driver->Next(); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
