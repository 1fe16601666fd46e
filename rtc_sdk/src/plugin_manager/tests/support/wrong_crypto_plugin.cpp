// A library under the crypto plug-in's name that offers none of its functions.
extern "C" __attribute__((visibility("default"))) int not_a_crypto_function() { return 7; }
