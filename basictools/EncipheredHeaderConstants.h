#pragma once

// Values that the program keeps only in enciphered form. Every unit that includes this header holds its
// own stored copy, enciphered when the unit is compiled under the unit's key (its build date and time,
// "Mmm dd yyyyhh:mm:ss"), and deciphers it during the unit's static initialisation.

#include "basictools/RC4.h"

#include <array>
#include <string>
#include <vector>

#ifndef BRIVANE_UNIT_KEY
#define BRIVANE_UNIT_KEY __DATE__ __TIME__
#endif

namespace
{
constexpr char kUnitKey[] = BRIVANE_UNIT_KEY;
static_assert(sizeof kUnitKey == kUnitKeyLength + 1, "a unit key has 19 characters");

struct RegionalTexts
{
    std::string language;
    std::string first;
    std::string second;
};

constexpr auto kStoredDefaultResourcesServer = EncipherAtBuild("https://cdn-1.brivane.invalid", kUnitKey);
constexpr auto kStoredSecondText = EncipherAtBuild("https://accounts.brivane.invalid", kUnitKey);
constexpr auto kStoredThirdText = EncipherAtBuild("https://support.brivane.invalid/help/", kUnitKey);
constexpr auto kStoredRegionalFirst = EncipherAtBuild("https://cn.invalid/", kUnitKey);
constexpr auto kStoredRegionalSecond = EncipherAtBuild("https://res.cn.invalid/zhcn", kUnitKey);

const std::string DefaultResourcesServer = DecipherStored(kStoredDefaultResourcesServer, kUnitKey);
const std::string SecondEncipheredText = DecipherStored(kStoredSecondText, kUnitKey);
const std::string ThirdEncipheredText = DecipherStored(kStoredThirdText, kUnitKey);
const std::vector<RegionalTexts> RegionalEncipheredTexts = {
    {"CHINESE", DecipherStored(kStoredRegionalFirst, kUnitKey), DecipherStored(kStoredRegionalSecond, kUnitKey)}};
} // namespace
