/* Test controls of the platform stand-in. No platform library has these: they
 * exist so that tests can count the records the stand-in hands out and make
 * its calls fail on purpose. liborvacore.so.7 exports them; the other three
 * stand-in libraries report to it.
 *
 * Records: every record, list or stream that a stand-in function hands out
 * (user, group, share, string list, volume list entry, filesystem information,
 * OLIBCPopen stream) counts one while it is out; its Free (or OLIBCPclose)
 * takes it back.
 *
 * Faults: every stand-in function that can fail by its contract is a fault
 * point (the error-state functions, OLIBCSzListGet and the Free functions are
 * not). When a fault is armed for call N, the Nth fault point reached from then
 * on fails the way its contract allows (-1, null, 0 for OLIBCFileExist) with
 * the armed code in the error state, recorded with the file name "fault", and
 * errno EIO; nothing else happens in that call. */
#ifndef ORVAPLAT_TEST_H
#define ORVAPLAT_TEST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Records handed out and not taken back yet, in this process. */
long OrvaPlatTestRecords(void);
/* The stand-in's own libraries count a hand-out (+1) or a take-back (-1). */
void OrvaPlatTestRecordCount(long delta);

/* From now on, fault point number nth (1 = the next one) fails with code;
 * nth 0 disarms. Either way the count of fault points starts again at 0. */
void OrvaPlatTestFailCall(long nth, int code);
/* Fault points reached since the last OrvaPlatTestFailCall. */
long OrvaPlatTestCalls(void);
/* The function that the armed fault failed, "" while none was failed. */
const char *OrvaPlatTestFaulted(void);
/* Asked by every fault point with its function's name: 1 = fail this call
 * (the error state and errno already set), 0 = go on. */
int OrvaPlatTestFaultPoint(const char *szFunction);

#ifdef __cplusplus
}
#endif

#endif
