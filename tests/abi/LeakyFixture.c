/* A shared object with one export the boundary check must allow and one it
 * must refuse. */
int KZ_Allowed(void);
int leaked_helper(void);
int leaked_table[4];

int KZ_Allowed(void) { return leaked_helper(); }
int leaked_helper(void) { return leaked_table[0]; }
