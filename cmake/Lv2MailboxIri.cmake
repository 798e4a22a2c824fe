# Run after JUCE's helper has written an LV2 bundle's dsp.ttl (cmake -DTTL=... -DEMAIL=... -P).
# JUCE 7.0.5 writes the company e-mail as <name@host>, a relative IRI that Turtle readers resolve
# against the file itself (lilv shows a path inside the bundle); a mailbox is a mailto: IRI.
file(READ "${TTL}" text)
string(REPLACE "foaf:mbox <${EMAIL}>" "foaf:mbox <mailto:${EMAIL}>" fixed "${text}")
if(NOT fixed STREQUAL text)
    file(WRITE "${TTL}" "${fixed}")
endif()
