// The system theme's art: a provider of the theme store whose assets are the framework's own
// PNG grids, one per facet (element and part), a row per tint.

#include <Tessakit/DEZedTheme.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <Foundation/Bundle.h>

#include <map>
#include <utility>

namespace
{

struct FacetArt {
    const char* asset; // PNG in the framework's resources
    std::uint32_t tints; // rows of the grid
};

// Element and part → art. Element 42, part 128: the file label tints.
const std::map<std::pair<int, int>, FacetArt>& facetArt()
{
    static const std::map<std::pair<int, int>, FacetArt> art {
        { { 42, 128 }, { "DEZedLabelTints", 7 } },
    };
    return art;
}

std::uint32_t atomFor(int element, int part, int tint)
{
    return (std::uint32_t(tint & 0xF) << 28) | (std::uint32_t(element & 0xFFF) << 12) | std::uint32_t(part & 0xFFF);
}

class SystemThemeStore : public ProPSDThemeStore
{
public:
    QString pathForThemeAssetWithAtom(std::uint32_t atom) const override
    {
        const auto found = art(atom);
        if (!found)
            return {};
        const auto bundle = Foundation::Bundle::bundleWithIdentifier(QStringLiteral("org.loopwright.Tessakit"));
        return bundle ? bundle->pathForResource(QLatin1String(found->asset), QStringLiteral("png")) : QString();
    }
    int sliceNumberForAtom(std::uint32_t atom, int index) const override
    {
        const auto found = art(atom);
        return DEZedComputeSlice(atom >> 28, index, found ? found->tints : 1, 1);
    }
    std::pair<std::uint32_t, std::uint32_t> sliceGridForAtom(std::uint32_t atom) const override
    {
        const auto found = art(atom);
        return { found ? found->tints : 1, 1 };
    }

private:
    static const FacetArt* art(std::uint32_t atom)
    {
        const auto found = facetArt().find({ int((atom >> 12) & 0xFFF), int(atom & 0xFFF) });
        return found == facetArt().end() ? nullptr : &found->second;
    }
};

const DEZedThemeRef& systemThemeStore()
{
    static const DEZedThemeRef theme = _RegisterThemeProvider(std::make_shared<SystemThemeStore>());
    return theme;
}

} // namespace

QImage DEZedThemeFacet::imageForSlice(int slice, const RenditionKey& key) const
{
    const auto found = facetArt().find({ m_element, m_part });
    if (slice != 1 || found == facetArt().end() || key.themeTint < 0
        || key.themeTint >= int(found->second.tints))
        return {};
    return GetThemeAtomImage(systemThemeStore(), atomFor(m_element, m_part, key.themeTint), 0);
}
