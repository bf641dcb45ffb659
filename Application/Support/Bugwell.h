#pragma once
// Bugwell files problem reports: one text file per report, in the "Problem Reports" folder of the
// program's data folder, with the report's fields and a description of the machine.

#include <QString>

#include <cstdint>

class Bugwell
{
public:
    struct MachineFacts {
        std::uint64_t memoryBytes = 0;
        unsigned processors = 1;
        std::uint64_t clockHz = 0;
        QString cpuName;
        QString technicalCPUName;
        QString osVersion;
    };

    // Writes the report and logs its path; answers the path, empty when it could not be written.
    // The title and description are stored as given: they are data, never script or format text.
    static QString newProblemWithTitle(const QString& title, const QString& description, int severity);

    static MachineFacts currentMachine();
    // "<memory>MB, <n> processors, <cpu>, <clock> MHz, <model>", memory and clock whole MB and MHz.
    static QString hardwareText(const MachineFacts& facts);
    // The report file's text.
    static QString reportText(
        const QString& title, const QString& description, int severity, const MachineFacts& facts);
    // The folder reports go to.
    static QString reportsFolder();

    // "Pentium" on x86 processors, "(unknown)" on any other.
    static QString _nameOfCPU();
    // The processor's model name, "unknown" when it cannot be read.
    static QString _technicalNameOfCPU();
    // The kernel's name and release.
    static QString _osVersion();
};
