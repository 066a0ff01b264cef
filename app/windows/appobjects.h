// The four objects of the program, created at start in a fixed order and
// kept until it ends: Form1 (the main window), Form2, Data and HelppiSivu;
// then the history window, the "Jobs" window and the tray, which follow the
// main window.
#pragma once

void CreateApplicationObjects();
void DestroyApplicationObjects();
