/*
 * Job control, the start-of-job hold and the RAW copy's wait on one job
 * record.
 *
 * Threads: three spooler threads that each send one command (pause, resume
 * or cancel, in any order and overlap), the spooler threads that deliver the
 * hold's own SetJobW requests later, the printing thread (the hold, then the
 * copy of two buffers, each after the wait while paused), the clock of the
 * hold's limit, and the spooler's close of the job once the printing thread
 * is done (commands may still come, before and after it).
 *
 * Each platform call on the record is one step: a read of the status word
 * (both bits at once), an Interlocked change of one bit, SetEvent, ResetEvent.
 * Time is abstract: the clock may pass the hold's limit at any moment once the
 * hold has begun; a slice wait on the event ends with WAIT_OBJECT_0 when the
 * event is signalled as it ends, or with WAIT_TIMEOUT at any moment the event
 * is not signalled; a sleep is one step.
 *
 * Switches (spin -D...): the code as it was before a mend, a stricter property
 * than the design gives, or a narrower check:
 *   UNLOCKED             the control steps of concurrent calls interleave
 *                        (no control lock)
 *   SEPARATE_WAITS       the copy's wait and the hold's second phase as two
 *                        waits, as they were: the copy's goes round again
 *                        after the event is signalled instead of ending
 *   ONLY_LOST_PAUSE, ONLY_SIGNALLED_PAUSE
 *                        check only that half of the event-follows-the-bit
 *                        assertion (to find each interleaving on its own)
 *   EVENT_MISSING        the record's pausedEvent is null (its creation failed)
 *   NO_CONSISTENCY       leave the event-follows-the-bit assertion out
 *   EARLY_RESUME         the hold never resumes after a spooler resume that
 *                        found the job running before the hold's pause
 *                        reached it
 *   LATE_RELEASE         the hold never resumes after a spooler resume or
 *                        cancel that came once its time had run out
 *   UNLOCKED_CLOSE       the handle checked before the control lock is
 *                        taken (and a cancel's abort bit set there too), and
 *                        the close ending the record without the lock
 *   UNWATCHED_PAUSE      the hold's first phase looks at the status bits
 *                        only, not at its count of delivered pauses
 *   NO_CLOSE             leave the close out (the checks of the control
 *                        calls among themselves without the lock)
 */

#define PAUSE  1
#define RESUME 2
#define CANCEL 3

#define USERS   3   /* spooler threads with a command of their own */
#define BUFFERS 2   /* buffers the copy writes */

/* The record */
bool paused;          /* StatusPaused */
bool aborted;         /* StatusAborted */
bool ev = true;       /* pausedEvent is signalled */
#ifdef EVENT_MISSING
bool eventMissing = true;  /* pausedEvent is null: its creation failed at open */
#else
bool eventMissing;
#endif

/* The control lock: the handle's check and every command's steps, and the
   close's end of the record (module-wide; one record here) */
bool controlLock;

/* The close */
bool jobDone;         /* the printing thread is done with the job */
bool closeBegun;      /* ClosePrintProcessor has cleared the signature */

/* The hold's count of the pauses delivered to its job (outside the record) */
bool pauseCounted;

/* Time */
bool holdStarted;
bool timeUp;          /* the hold's limit has passed */

/* Ghost state for the properties */
byte inFlight;        /* control calls between their first and last step */
bool released;        /* a resume or cancel took effect, and no pause began or ended since */
bool holding;         /* the printing thread is in WaitForJobRelease's waits */
bool copyWaiting;     /* the printing thread is in the copy's wait */
bool hot;             /* the copy's last wait returned at once, signalled */
byte waitsAfterLimit; /* waits or sleeps of the hold begun after its limit */
bool ownPauseDelivered;
bool releaseInHold;   /* likewise, and it took effect during the hold before its limit */
bool strictRelease;   /* what EARLY_RESUME / LATE_RELEASE forbid has happened */
bool ownResumeSent;
bool pauseInHold;     /* a pause was delivered during the hold */
byte pollsAfterRelease; /* sleeps of the first phase, and slice waits of the */
byte slicesAfterRelease; /* second, begun since a release that followed a pause
                            delivered during the hold */

inline acquire() {
#ifndef UNLOCKED
  atomic { !controlLock -> controlLock = true }
#else
  skip
#endif
}

inline release() {
#ifndef UNLOCKED
  controlLock = false
#else
  skip
#endif
}

/* A control call acts on the record: never once its close has begun. */
inline touch() {
  assert(!closeBegun)
}

/* The event follows the bit once no control call is under way. */
inline checkConsistent() {
#ifndef NO_CONSISTENCY
  if
  :: inFlight == 0 && !eventMissing ->
#ifndef ONLY_SIGNALLED_PAUSE
     assert(paused || ev);      /* a pause lost: running with the event reset */
#endif
#ifndef ONLY_LOST_PAUSE
     assert(!paused || !ev);    /* paused with the event signalled */
#endif
  :: else
  fi
#else
  skip
#endif
}

inline setEvent() {
  atomic {
    if
    :: !eventMissing -> ev = true
    :: else
    fi
  }
}

inline resetEvent() {
  if
  :: !eventMissing -> ev = false
  :: else
  fi
}

/* A resume or cancel takes effect: it clears the bit, or finds it clear. */
inline noteRelease() {
  released = true;
  if
  :: holding && !timeUp -> releaseInHold = true
  :: else
  fi
}

/* A resume or cancel from the spooler begins (not the hold's own). */
inline noteSpoolerRelease() {
#ifdef LATE_RELEASE
  if
  :: holding && timeUp -> strictRelease = true
  :: else
  fi
#endif
  skip
}

/* ResumeJob: test the bit, signal the event, clear the bit. */
inline resumeJob(own) {
  if
  :: paused ->
     atomic { touch(); setEvent() };
     atomic { touch(); paused = false; noteRelease(); inFlight--; checkConsistent() }
  :: atomic {
       !paused -> touch(); noteRelease(); inFlight--; checkConsistent();
#ifdef EARLY_RESUME
       /* a spooler resume that finds the job running during the hold */
       if
       :: !own && holding && !ownPauseDelivered -> strictRelease = true
       :: else
       fi
#endif
     }
  fi
}

/* A pause takes effect: the hold's watch counts it. */
inline countPause() {
  if
  :: holding ->
     pauseInHold = true;
#ifndef UNWATCHED_PAUSE
     pauseCounted = true
#endif
  :: else
  fi
}

/* The steps of a command on a record found live */
inline act(cmd, own) {
  if
  :: cmd == PAUSE ->
     atomic {
       touch(); inFlight++; released = false; releaseInHold = false; pollsAfterRelease = 0; slicesAfterRelease = 0;
       if :: own -> ownPauseDelivered = true :: else fi;
       resetEvent()
     };
     atomic {
       touch(); paused = true; released = false; releaseInHold = false; pollsAfterRelease = 0; slicesAfterRelease = 0;
       countPause(); inFlight--; checkConsistent()
     }
  :: cmd == RESUME ->
     atomic { touch(); inFlight++; if :: !own -> noteSpoolerRelease() :: else fi };
     resumeJob(own)
  :: cmd == CANCEL ->
     atomic { touch(); inFlight++; noteSpoolerRelease(); aborted = true };
     /* CancelDC: EMF jobs only; nothing here waits on it */
     resumeJob(own)
  fi
}

/* ControlPrintProcessor(record, cmd): the handle's check (the signature) is
   one step; a record whose close has begun is refused. */
inline control(cmd, own) {
#ifndef UNLOCKED_CLOSE
  acquire();
  if
  :: !closeBegun -> act(cmd, own)
  :: else        /* ERROR_INVALID_HANDLE */
  fi;
  release()
#else
  /* as it was: checked, then the lock taken; a cancel's abort bit before it */
  if
  :: !closeBegun ->
     if
     :: cmd == CANCEL ->
        atomic { touch(); inFlight++; noteSpoolerRelease(); aborted = true };
        acquire();
        resumeJob(own);
        release()
     :: else ->
        acquire();
        act(cmd, own);
        release()
     fi
  :: else
  fi
#endif
}

active [USERS] proctype Spooler() {
  byte cmd;
  if
  :: cmd = PAUSE
  :: cmd = RESUME
  :: cmd = CANCEL
  fi;
  control(cmd, false)
}

/* The spooler passes a SetJobW request on to ControlPrintProcessor later, on
   a thread of its own. */
proctype Deliver(byte cmd) {
  control(cmd, true)
}

active proctype Clock() {
end:
  holdStarted;
  timeUp = true
}

#ifndef NO_CLOSE
/* ClosePrintProcessor once the printing thread is done: the signature is
   cleared under the lock (as it was: without it); the release of what the
   record holds follows and touches nothing a command reads. */
active proctype Close() {
end:
  jobDone;
#ifndef UNLOCKED_CLOSE
  acquire();
  closeBegun = true;
  release()
#else
  closeBegun = true
#endif
}
#endif

/* WaitForJobRelease: the hold's begun wait (slice) or sleep (a poll of the
   first phase) */
inline holdWaitBegins(slice) {
  atomic {
    if
    :: timeUp -> waitsAfterLimit++
    :: else
    fi;
    assert(waitsAfterLimit <= 1);   /* the hold ends within its limit plus one slice */
    /* and within one poll and one slice of a release after its pause */
    if
    :: released && pauseInHold && slice -> slicesAfterRelease++
    :: released && pauseInHold && !slice -> pollsAfterRelease++
    :: else
    fi;
    assert(pollsAfterRelease <= 1 && slicesAfterRelease <= 1)
  }
}

#ifndef SEPARATE_WAITS
/* WaitWhileJobPaused, the one wait of the copy (no limit) and of the hold's
   second phase (the hold's limit): it ends when the bit is found clear or the
   abort bit set, when the event is found signalled, or when the limit has
   passed (ranOut). */
inline waitWhileJobPaused(limited, ranOut) {
  do
  :: !paused || aborted -> break
  :: else ->
     if
     :: limited && timeUp -> ranOut = true; break
     :: else ->
        if
        :: limited -> holdWaitBegins(true)
        :: else
        fi;
        if
        :: eventMissing -> skip       /* WAIT_FAILED: Sleep(100) */
        :: !eventMissing ->
           if
           :: ev -> hot = true; break /* WAIT_OBJECT_0 */
           :: !ev -> hot = false      /* WAIT_TIMEOUT */
           fi
        fi
     fi
  od
}
#endif

/* The copy's wait while paused */
inline copyWait() {
  copyWaiting = true;
#ifndef SEPARATE_WAITS
  waitWhileJobPaused(false, unused);
#else
  /* WaitWhilePaused as it was: a signalled event sends it round again */
  do
  :: !paused || aborted -> break
  :: else ->
     if
     :: eventMissing -> skip          /* Sleep(100) */
     :: !eventMissing ->
        if
        :: ev -> hot = true           /* WAIT_OBJECT_0 */
        :: !ev -> hot = false         /* WAIT_TIMEOUT */
        fi
     fi
  od;
#endif
  copyWaiting = false;
  hot = false
}

/* The hold's second phase: until the job is released, in slices */
inline awaitRelease() {
#ifndef SEPARATE_WAITS
  waitWhileJobPaused(true, timeRanOut);
#else
  /* AwaitRelease as it was */
  do
  :: timeUp -> timeRanOut = true; break
  :: else ->
     holdWaitBegins(true);
     if
     :: eventMissing ->
        /* WAIT_FAILED: Sleep(100), then a resumed job ends the hold */
        if
        :: !paused -> break
        :: else
        fi
     :: !eventMissing ->
        if
        :: ev -> break                 /* WAIT_OBJECT_0 */
        :: !ev -> skip                 /* WAIT_TIMEOUT */
        fi
     fi;
     if
     :: aborted -> break
     :: else
     fi
  od
#endif
}

active proctype Job() {
  bool pausedBefore;
  bool timeRanOut;
  bool unused;
  byte buffers;

  /* The first buffer: RunStatusHandshake, then WaitForJobRelease. */
  if
  :: aborted -> goto copy
  :: else
  fi;
  /* OpenPrinterW, then the pause unless the job is paused already */
  atomic {
    pausedBefore = paused;
    holding = true;
    holdStarted = true
  };
  if
  :: !pausedBefore -> run Deliver(PAUSE)
  :: else
  fi;

  /* First phase: until the pause has arrived (counted, also if over again) */
  do
  :: paused || aborted || pauseCounted -> break
  :: else ->
     if
     :: timeUp -> break
     :: else -> holdWaitBegins(false) /* Sleep(1) */
     fi
  od;

  awaitRelease();

  /* Only a hold whose time ran out resumes the job itself. */
  atomic {
    holding = false;
    if
    :: timeRanOut && !pausedBefore && paused && !aborted ->
       ownResumeSent = true
    :: else
    fi
  };
  if
  :: ownResumeSent ->
     assert(timeRanOut);
     assert(!releaseInHold);   /* never after a release the hold could see */
     assert(!strictRelease);
     run Deliver(RESUME)
  :: else
  fi;

copy:
  /* Each buffer: the wait while paused, then a cancel drops it. */
  buffers = 0;
  do
  :: buffers < BUFFERS ->
     copyWait();
     if
     :: aborted -> break
     :: else -> buffers++           /* WritePrinter */
     fi
  :: else -> break
  od;
  jobDone = true
}

#define waiting (holding || copyWaiting)

/* Every wait ends once its job is cancelled. */
ltl cancel_ends_waits { [] (aborted -> <> !waiting) }
/* The hold ends. */
ltl hold_ends { [] (holding -> <> !holding) }
/* The copy's wait ends after a resume (or cancel) with no later pause. */
ltl release_ends_copy_wait { [] ((copyWaiting && released) -> <> (!copyWaiting || !released)) }
/* The copy's wait never goes round without waiting for ever. */
ltl copy_wait_never_spins { [] <> !(copyWaiting && hot) }
