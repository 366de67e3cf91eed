#include "application_forms.h"

ApplicationForms::ApplicationForms() {
    MainForm = std::make_unique<TMainForm>();
    LPCFrm = std::make_unique<TLPCFrm>(*MainForm);
    STCFrm = std::make_unique<TSTCFrm>(*MainForm);
    MainForm->setLpcDownload(LPCFrm.get());
    MainForm->setStcDownload(STCFrm.get());
}

// The hidden forms go first: they hold references to the main window.
ApplicationForms::~ApplicationForms() {
    STCFrm.reset();
    LPCFrm.reset();
    MainForm.reset();
}
