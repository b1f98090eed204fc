#pragma once

// What the parts of the server store share: the table lists, texts, request-body readers and numbering.

#include <optional>
#include <string>

#include "server_store.h"

namespace tobrin::server {

class ServerDatabase;

namespace store {

// The synchronised tables the server accepts, and those that belong to a document.
bool isSyncedTable(const std::string& table);
bool isDocumentFamily(const std::string& table);
std::string nowText();  // UTC, ISO-8601
int currentYear();
std::string newId();  // a random UUID v4
std::string trimmed(const std::string& text);
std::string lowered(std::string text);
size_t codePoints(const std::string& text);
// Request-body readers: 422 when a key is missing or of another type.
std::string requiredText(const Json& body, const char* key);
std::optional<std::string> optionalText(const Json& body, const char* key);
std::string normalisedEmail(const std::string& email);  // trimmed, lower-case; 422 when not an address
void checkPassword(const std::string& password);        // 422 below 8 characters
std::string roleLabel(const std::string& role);
bool isBlank(const Json& value);
// Server document numbers: the type's prefix and the year of the document's creation.
std::string numberPrefix(const std::string& documentType);
int documentYear(const Json& data);
// 422 for an INN that fails the check, 409 for one another organisation holds.
void checkInnForOrganisation(ServerDatabase& db, const std::string& inn,
                             const std::optional<std::string>& self);

}  // namespace store
}  // namespace tobrin::server
