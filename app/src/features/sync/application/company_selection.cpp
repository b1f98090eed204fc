#include "features/sync/application/company_selection.h"

#include "features/company_branding/data/company_profile_repository.h"
#include "features/sync/domain/company_matching.h"

namespace tobrin {

namespace {

QString comparableName(const QString& name) {
    return name.trimmed().toLower();
}

std::optional<CompanyProfile> localMatch(const CompanyProfileRepository& companies,
                                         const CompanySummary& company) {
    const std::vector<CompanyProfile> profiles = companies.list();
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

}  // namespace

std::optional<QString> adoptSelectedCompany(const CompanyProfileRepository& companies,
                                            const CompanySummary& company) {
    std::optional<CompanyProfile> profile = companies.chosen();
    if (!profile) {
        profile = localMatch(companies, company);
    }
    if (!profile) {
        return std::nullopt;
    }
    // The profile's own company on the server (the same INN or name): the server's value where it has
    // one, and a value the server lacks (an address it was never sent, an INN it refused) never empties
    // what the profile holds. Another company takes the profile over with its values as they are.
    const std::optional<QString> serverInn = normalizeServerInn(company.inn);
    const bool sameCompany = (serverInn && serverInn == normalizeServerInn(profile->inn)) ||
                             comparableName(company.name) == comparableName(profile->name);
    const auto filled = [sameCompany](const std::optional<QString>& server, const std::optional<QString>& local) {
        return !sameCompany || (server && !server->trimmed().isEmpty()) ? server : local;
    };
    CompanyProfileDraft draft;
    draft.id = profile->id;
    draft.name = company.name;
    draft.inn = filled(company.inn, profile->inn);
    draft.address = filled(company.address, profile->address);
    draft.phone = filled(company.phone, profile->phone);
    draft.email = filled(company.email, profile->email);
    draft.website = filled(company.website, profile->website);
    draft.brandPrimaryColor = filled(company.brandPrimaryColor, profile->brandPrimaryColor);
    draft.brandAccentColor = filled(company.brandAccentColor, profile->brandAccentColor);
    draft.makeActive = true;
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
