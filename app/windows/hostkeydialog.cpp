/*
 * Turns a rejected host key into the wording and fact rows of the shared trust dialog, choosing
 * the text by whether the host had another trusted key before.
 */
#include "hostkeydialog.h"

namespace {

TTrustTexts HostKeyTexts(const TRejectedHostKey& rejected) {
    TTrustTexts texts;
    texts.ObjectName = "HostKeyDialog";
    texts.Title = "Server host key";
    texts.ChangedWarning = "The host key of this server has changed since you trusted it. Someone may be "
                           "posing as the server: trust the new key only when you know why it changed.";
    texts.Changed = rejected.Changed;
    // Both texts say that nothing was sent; a changed key leaves the explanation to
    // ChangedWarning.
    texts.Problem = rejected.Changed
                        ? "Nothing was sent to " + rejected.Server + "."
                        : "The host key of " + rejected.Server + " is not known yet. Nothing was sent to it.";
    texts.TrustCaption = "Trust this host key";
    return texts;
}

} // namespace

THostKeyDialog::THostKeyDialog(const TRejectedHostKey& rejected, QWidget* parent)
    : TTrustDialog(HostKeyTexts(rejected), parent) {
    Host = AddFact("Host:", rejected.Server, "Host");
    KeyType = AddFact("Key type:", rejected.Type, "KeyType");
    Fingerprint = AddFingerprint("SHA256 fingerprint:", rejected.Fingerprint);
    // Comes after the rows, whose texts decide the room needed.
    FitToContents();
}
