#pragma once
// Converts between the values users see and the values the mix engine stores, in place.
// CEPVGainConverter: decibels against linear gain; CEPVPanConverter: -100 … 100 against -1 … 1.

#include <cstdint>
#include <memory>

namespace loop
{

class CEngineParameterValueConverter
{
public:
    virtual ~CEngineParameterValueConverter() = default;
    virtual void fromEngineValue(float& value) const = 0;
    virtual void toEngineValue(float& value) const = 0;
    virtual void convertUnit(std::uint32_t& unit) const = 0;

    // 0 none (null), 1 gain, 2 pan.
    static std::unique_ptr<CEngineParameterValueConverter> makeForKind(int kind);
};

class CEPVGainConverter final : public CEngineParameterValueConverter
{
public:
    void fromEngineValue(float& value) const override;
    void toEngineValue(float& value) const override;
    // Becomes 13 (decibels).
    void convertUnit(std::uint32_t& unit) const override;
};

class CEPVPanConverter final : public CEngineParameterValueConverter
{
public:
    // Whole numbers: floor(100 × x + 0.5).
    void fromEngineValue(float& value) const override;
    void toEngineValue(float& value) const override;
    void convertUnit(std::uint32_t&) const override { }
};

// The converter kind for a mix-engine unit code: 14 (linear gain) → 1, 18 (pan) → 2, else 0.
int converterKindForUnit(std::uint32_t unit);

} // namespace loop
