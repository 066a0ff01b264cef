#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName("Cadensend");

    QWidget window;
    window.setWindowTitle("Cadensend");

    auto* label = new QLabel("Cadensend is being built. The file transfer window will appear here.");
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);

    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(label);

    window.setFixedSize(420, 160);
    window.show();
    return QApplication::exec();
}
