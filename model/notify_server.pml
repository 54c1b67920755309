/*
 * The job notice server: StartNotifyServer on the printing thread, the
 * server thread's setup, client service and ending steps, and
 * StopNotifyServer (the stop request, its event, the wait for the thread,
 * the release of the record).
 *
 * The pipe instances are one slot whose event clients signal; serving a
 * client may end the server (a failed disconnect or re-arm). Every bounded
 * wait may time out at any moment its objects are not signalled; the wait for
 * readyEvent (4000 ms) may time out at any moment at all, since the thread
 * may be slow.
 *
 * Switch (spin -D...):
 *   BOUNDED_END_WAIT   StopNotifyServer releases the record once its bounded
 *                      wait for the thread (60000 ms) has timed out, as a
 *                      single bounded wait would
 */

#define CLIENTS 2

/* The NotifyServer record and what it holds */
bool allocated;
bool tagged;
bool stopRequested;
bool stopEvent;       /* signalled */
bool readyEvent;      /* signalled */
bool eventsOpen;
bool threadHandle;    /* open */

/* The server thread's own */
bool slotEvent;       /* a slot's event is signalled: a client came or an operation ended */
bool pipesOpen;
bool threadEnded;

/* Ghost */
bool started;         /* StartNotifyServer gave a record */
bool stopping;        /* StopNotifyServer has begun */
bool released;        /* StopNotifyServer has freed the record */

/* The record is not touched after it is freed. */
inline touch() {
  assert(allocated)
}

proctype NotifyServerThread() {
  bool readySignalled;
  bool stopSeen;
  byte result;

  touch();
  if
  :: !tagged -> readyEvent = true; goto done
  :: else
  fi;
  /* Setup: the security descriptor, then each slot's event, pipe and arming */
  if
  :: pipesOpen = true
  :: pipesOpen = true; goto ending      /* a later step failed */
  :: goto ending                        /* the descriptor or the first slot failed */
  fi;

  do
  :: touch();
     if
     :: stopRequested -> stopSeen = true; break
     :: else
     fi;
     if
     :: !readySignalled -> touch(); readyEvent = true; readySignalled = true
     :: else
     fi;
     /* WaitForMultipleObjects(slots..., stopEvent; any; 250 ms): the lowest
        signalled index wins */
     touch();
     if
     :: slotEvent -> result = 0
     :: !slotEvent && stopEvent -> result = 16
     :: !slotEvent && !stopEvent -> result = 17     /* WAIT_TIMEOUT */
     fi;
     touch();
     if
     :: stopRequested -> stopSeen = true; break
     :: else
     fi;
     if
     :: result == 17 -> skip
     :: result == 16 -> break               /* the stop event without the flag */
     :: result == 0 ->
        /* ServeSlot: the slot's state, its overlapped result, the next
           operation; a failure ends the server */
        touch();
        slotEvent = false;
        if
        :: skip
        :: break
        fi
     fi
  od;

ending:
  /* Each slot: cancel, disconnect, close the pipe and its event (fields of
     the record) */
  touch();
  pipesOpen = false;
  if
  :: !readySignalled -> touch(); readyEvent = true
  :: else
  fi;
done:
  threadEnded = true
}

active proctype Clients() {
  byte n;
  do
  :: n < CLIENTS -> slotEvent = true; n++
  :: else -> break
  od
}

active proctype Handshake() {
  /* StartNotifyServer */
  allocated = true;
  if
  :: eventsOpen = true;
     tagged = true;
     if
     :: threadHandle = true; run NotifyServerThread(); started = true
     :: skip                            /* CreateThread failed */
     fi
  :: skip                               /* an event could not be made */
  fi;
  if
  :: !started ->
     eventsOpen = false;
     allocated = false;
     goto stopped
  :: else
  fi;

  /* WaitForJobRelease runs here. */

  /* StopNotifyServer */
  stopping = true;
  touch();
  if
  :: readyEvent -> skip
  :: skip                               /* 4000 ms passed */
  fi;
  touch();
  stopRequested = true;
  touch();
  stopEvent = true;
#ifdef BOUNDED_END_WAIT
  if
  :: threadEnded -> skip
  :: skip                               /* 60000 ms passed */
  fi;
#else
  /* 60000 ms, then for as long as it takes: the record is never released
     under the running thread */
  threadEnded;
#endif
  threadHandle = false;
  eventsOpen = false;
  tagged = false;
  allocated = false;
  released = true;
stopped:
  skip
}

/* The server thread ends once it is asked to. */
ltl stop_ends_thread { [] (stopRequested -> <> threadEnded) }
/* StopNotifyServer returns, having freed the record. */
ltl stop_releases { [] (stopping -> <> released) }
