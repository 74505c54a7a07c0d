#pragma once

// What the API key and the tool servers' secrets share in the system keyring.

#include <libsecret/secret.h>
#include <string>

namespace kestry::secrets {

// A schema whose items are told apart by one string attribute.
inline SecretSchema one_attribute_schema(const char* name, const char* attribute)
{
    SecretSchema schema {};
    schema.name = name;
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = { attribute, SECRET_SCHEMA_ATTRIBUTE_STRING };
    return schema;
}

inline std::string keyring_problem(const GError* error)
{
    return std::string("The system keyring is not available: ") + (error ? error->message : "unknown error");
}

}
