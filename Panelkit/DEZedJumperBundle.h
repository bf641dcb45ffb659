#pragma once
// A jumper stands where a bundle is expected (the jumped bundle) and answers the path lookups of
// the resources registered with it from a second bundle (the jumper bundle), in the variant for
// the current look; every other lookup reaches the jumped bundle. The bundle-for-class and
// system-image lookups are replaced, so that a registered class finds the jumper as its bundle
// and a registered image comes from the jumper bundle. Main thread only; the registries only
// grow and live for the process.

#include <AppKit/Image.h>
#include <Foundation/Bundle.h>

#include <QString>

#include <map>
#include <memory>

class DEZedJumperBundle;

class _DEZedJumperResource
{
public:
    _DEZedJumperResource(QString name, bool variesWithLook);
    virtual ~_DEZedJumperResource() = default;
    const QString& name() const { return m_name; }
    bool variesWithLook() const { return m_variesWithLook; }
    // The name with the current look's prefix ("<look>_", "UnknownLook_" for a look missing
    // from the table) when it varies with the look.
    virtual QString nameInCurrentLook() const;

private:
    QString m_name;
    bool m_variesWithLook;
};

class _DEZedJumperBundleResource : public _DEZedJumperResource
{
public:
    _DEZedJumperBundleResource(QString name, QString newType, bool variesWithLook);
    const QString& newType() const { return m_newType; }
    // A form takes the suffix of the panels' state ("ClassicLarge", "AquaCongruency" or none)
    // and never the look prefix.
    QString nameInCurrentLook() const override;

private:
    QString m_newType;
};

class _DEZedSystemImageResource : public _DEZedJumperResource
{
public:
    _DEZedSystemImageResource(QString name, bool variesWithLook, std::shared_ptr<DEZedJumperBundle> jumper);
    const std::shared_ptr<DEZedJumperBundle>& proJumperBundle() const { return m_jumper; }

private:
    std::shared_ptr<DEZedJumperBundle> m_jumper;
};

class DEZedJumperBundle : public Foundation::Bundle
{
public:
    DEZedJumperBundle(
        std::shared_ptr<Foundation::Bundle> jumperBundle, std::shared_ptr<Foundation::Bundle> jumpedBundle);

    static std::shared_ptr<DEZedJumperBundle> bundleJumping(
        std::shared_ptr<Foundation::Bundle> jumpedBundle, std::shared_ptr<Foundation::Bundle> jumperBundle);

    const std::shared_ptr<Foundation::Bundle>& jumpedBundle() const { return m_jumped; }
    const std::shared_ptr<Foundation::Bundle>& jumperBundle() const { return m_jumper; }

    // The registrations; virtual so that a stand-in jumper can record them.
    virtual void jumpClassNamed(const QString& className);
    void jumpResource(const QString& name, const QString& type, bool variesWithLook = false);
    virtual void jumpResource(
        const QString& name, const QString& originalType, const QString& newType, bool variesWithLook);
    virtual void jumpSystemImage(const QString& name, bool variesWithLook = false);
    static QString _resourceKeyForName(const QString& name, const QString& originalType);

    QString pathForResource(
        const QString& name, const QString& type, const QString& subdirectory = {}) const override;

    // Replaces the two lookups and reads the logging switch; once.
    static void install();
    static void setBundleForClassNamed(std::shared_ptr<Foundation::Bundle> bundle, const QString& className);
    static std::shared_ptr<Foundation::Bundle> bundleForClass(const QString& className);
    static AppKit::Image _findSystemImageNamed(const QString& name);
    static std::shared_ptr<Foundation::Bundle> realBundleForClass(const QString& className);
    static AppKit::Image realFindSystemImageNamed(const QString& name);
    static std::map<QString, std::shared_ptr<Foundation::Bundle>>& _bundlesByClassName();
    static std::map<QString, std::shared_ptr<_DEZedSystemImageResource>>& _jumperBundlesBySystemImageName();

private:
    std::shared_ptr<DEZedJumperBundle> self();

    std::shared_ptr<Foundation::Bundle> m_jumper;
    std::shared_ptr<Foundation::Bundle> m_jumped;
    std::map<QString, std::shared_ptr<_DEZedJumperBundleResource>> m_resourcesByKey;
};
