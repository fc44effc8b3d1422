# Writes the build's UTC time, RFC 3339 with whole seconds and "Z", into OUT.
string(TIMESTAMP now "%Y-%m-%dT%H:%M:%SZ" UTC)
set(content "// Generated at build time.\nnamespace velmora { extern const char BUILD_TIME[] = \"${now}\"; }\n")
file(WRITE ${OUT}.tmp "${content}")
file(RENAME ${OUT}.tmp ${OUT})
