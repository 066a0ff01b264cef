/*
 * Creates the program's four global objects and deletes them in reverse order, clearing each
 * pointer so that a repeated teardown deletes only null.
 */
#include "appobjects.h"

#include "datamodule.h"
#include "helppisivu_formi.h"
#include "hosttiedot.h"
#include "paasivu.h"

void CreateApplicationObjects() {
    Form1 = new TForm1;
    Form2 = new TForm2;
    Data = new TData;
    HelppiSivu = new THelppiSivu;
}

void DestroyApplicationObjects() {
    delete HelppiSivu;
    HelppiSivu = nullptr;
    delete Data;
    Data = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}
