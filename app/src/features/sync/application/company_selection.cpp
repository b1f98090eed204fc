#include "features/sync/application/company_selection.h"

#include "features/company_branding/data/company_profile_repository.h"
#include "features/sync/domain/company_matching.h"

namespace tobrin {

namespace {

QString comparableName(const QString& name) {
    return name.trimmed().toLower();
}

// A profile tied to another organisation than the company's: it stays that organisation's company.
bool ofAnotherOrganisation(const CompanyProfile& profile, const CompanySummary& company) {
    return profile.orgId && *profile.orgId != company.orgId;
}

std::optional<CompanyProfile> localMatch(const CompanyProfileRepository& companies,
                                         const CompanySummary& company) {
    std::vector<CompanyProfile> profiles = companies.list();
    std::erase_if(profiles, [&company](const CompanyProfile& profile) {
        return ofAnotherOrganisation(profile, company);
    });
    if (const std::optional<QString> inn = normalizeServerInn(company.inn)) {
        for (const CompanyProfile& profile : profiles) {
            if (normalizeServerInn(profile.inn) == inn) {
                return profile;
            }
        }
    }
    const QString name = comparableName(company.name);
    for (const CompanyProfile& profile : profiles) {
        if (comparableName(profile.name) == name) {
            return profile;
        }
    }
    return std::nullopt;
}

// The profile names the company: the same INN (both normalised), or the same name in any letter case.
bool namesCompany(const CompanyProfile& profile, const CompanySummary& company) {
    const std::optional<QString> serverInn = normalizeServerInn(company.inn);
    return (serverInn && serverInn == normalizeServerInn(profile.inn)) ||
           comparableName(company.name) == comparableName(profile.name);
}

}  // namespace

std::optional<QString> adoptSelectedCompany(const CompanyProfileRepository& companies,
                                            const CompanySummary& company) {
    std::optional<CompanyProfile> profile = companies.chosen();
    // The active profile is the company of another organisation of the account (one company is never
    // in two organisations): it stays as it is, and the selected company gets a profile of its own.
    const bool activeOfAnother = profile && ofAnotherOrganisation(*profile, company);
    // The active profile of no organisation yet names another company: the user typed it (signed out, or
    // before joining), and documents may name it. It stays as typed, listed and selectable, and goes to
    // the organisation with the documents that name it; the selected company gets a profile of its own.
    const bool activeTypedHere = profile && !profile->orgId && !namesCompany(*profile, company);
    if (activeOfAnother || activeTypedHere) {
        profile.reset();
    }
    if (!profile) {
        profile = localMatch(companies, company);
    }
    if (!profile && !activeOfAnother && !activeTypedHere) {
        return std::nullopt;
    }
    // The profile's own company on the server (the same INN or name): the server's value where it has
    // one, and a value the server lacks (an address it was never sent, an INN it refused) never empties
    // what the profile holds. A profile of the organisation under another name (renamed on the server)
    // takes the company's values as they are.
    const bool sameCompany = profile && namesCompany(*profile, company);
    const CompanyProfile local = profile.value_or(CompanyProfile{});
    const auto filled = [sameCompany](const std::optional<QString>& server,
                                      const std::optional<QString>& kept) {
        return !sameCompany || (server && !server->trimmed().isEmpty()) ? server : kept;
    };
    CompanyProfileDraft draft;
    if (profile) {
        draft.id = profile->id;
    }
    draft.name = company.name;
    draft.inn = filled(company.inn, local.inn);
    draft.address = filled(company.address, local.address);
    draft.phone = filled(company.phone, local.phone);
    draft.email = filled(company.email, local.email);
    draft.website = filled(company.website, local.website);
    draft.brandPrimaryColor = filled(company.brandPrimaryColor, local.brandPrimaryColor);
    draft.brandAccentColor = filled(company.brandAccentColor, local.brandAccentColor);
    draft.makeActive = true;
    // From now on the profile is this organisation's company: another account never gets it.
    draft.orgId = company.orgId;
    return companies.save(draft);
}

bool activateOnlyProfile(const CompanyProfileRepository& companies) {
    if (companies.chosen()) {
        return false;
    }
    // The demo data's company is never made the device's own (it would name every new document and be
    // written again at every pull).
    std::vector<CompanyProfile> profiles = companies.list();
    std::erase_if(profiles, [&companies](const CompanyProfile& profile) { return companies.isDemo(profile.id); });
    if (profiles.size() != 1) {
        return false;
    }
    companies.setActive(profiles.front().id);
    return true;
}

}  // namespace tobrin
