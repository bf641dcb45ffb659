#pragma once
// What the tagging window's pieces ask of the application delegate: whether files are being
// added to the list (the ASCII-only fields then strip what they would refuse). The program
// installs its delegate at start-up; with none installed nothing is being opened. Main thread.

class KQApplicationDelegateProtocol
{
public:
    virtual ~KQApplicationDelegateProtocol() = default;
    virtual bool isOpeningFile() const = 0;
    virtual void setIsOpeningFile(bool opening) = 0;
};

// Not owned; null removes it.
void InstallKQApplicationDelegate(KQApplicationDelegateProtocol* delegate);
KQApplicationDelegateProtocol* KQApplicationDelegate();
