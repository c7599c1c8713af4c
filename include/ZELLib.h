// Public interface of ZELLib, the desktop client library of the Vexil
// identity service. A host loads libZELLib.so and calls the ZEL_ functions
// declared here; everything else stays inside the library.
#ifndef ZELLIB_H
#define ZELLIB_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZELLIB_H */
