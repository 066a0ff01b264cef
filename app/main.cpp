#include "appobjects.h"
#include "paasivu.h"
#include "vcl/Application.h"

int main(int argc, char* argv[]) {
    vcl::TApplication application(argc, argv);
    vcl::SetApplicationTitle("Cadensend");
    CreateApplicationObjects();
    Form1->show();
    const int result = vcl::TApplication::exec();
    DestroyApplicationObjects();
    return result;
}
