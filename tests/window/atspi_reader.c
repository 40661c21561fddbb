/* An assistive-technology client for the window tests and benchmarks: it
 * reads an application's accessible tree over AT-SPI, as a screen reader
 * does, through libatspi.
 *
 *   atspi_reader names APP
 *     prints "NAME<TAB>ROLE" for every accessible of the application whose
 *     name starts with APP, leaving out the rows of lists and tables, and
 *     exits.
 *   atspi_reader read APP TICKS PERIOD_MS LIST...
 *     listens for children-changed events (so the application sends them),
 *     finds the lists by accessible name, prints "ready", then every
 *     PERIOD_MS reads each list's child count, the child in the middle and
 *     the last; of a list named with a leading '+' also every child added
 *     since the last tick (at most 1000 a tick), as a reader that follows a
 *     log does. It prints
 *     "tick I LIST COUNT MS EVENTS LAST" where MS is the slowest of those
 *     calls and LAST the last child's name; it stops after TICKS ticks or
 *     when its standard input closes. When an object takes the focus it
 *     prints "focus NAME".
 *
 * Every wait is bounded; exit status 0 on success, 1 when the application
 * or a list is not found, 2 on bad arguments. */
#include <atspi/atspi.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kMaxLists = 8, kFindTries = 100, kFindPeriodMs = 100 };

static long g_events = 0;

static gint64 NowUs(void) { return g_get_monotonic_time(); }

static gboolean IsRowContainer(AtspiRole role) {
  return role == ATSPI_ROLE_LIST || role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE ||
         role == ATSPI_ROLE_LIST_BOX || role == ATSPI_ROLE_TREE;
}

static AtspiAccessible* FindApp(const char* prefix) {
  for (int attempt = 0; attempt < kFindTries; ++attempt) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint apps = atspi_accessible_get_child_count(desktop, NULL);
    for (gint i = 0; i < apps; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, NULL);
      if (app == NULL) continue;
      gchar* name = atspi_accessible_get_name(app, NULL);
      const gboolean match = name != NULL && strncmp(name, prefix, strlen(prefix)) == 0;
      g_free(name);
      if (match) {
        g_object_unref(desktop);
        return app;
      }
      g_object_unref(app);
    }
    g_object_unref(desktop);
    g_usleep(kFindPeriodMs * 1000);
  }
  return NULL;
}

static void PrintTree(AtspiAccessible* node, int depth) {
  if (depth > 40) return;
  gchar* name = atspi_accessible_get_name(node, NULL);
  gchar* role = atspi_accessible_get_role_name(node, NULL);
  printf("%s\t%s\n", name ? name : "", role ? role : "");
  g_free(name);
  g_free(role);
  if (IsRowContainer(atspi_accessible_get_role(node, NULL))) return;
  const gint children = atspi_accessible_get_child_count(node, NULL);
  for (gint i = 0; i < children && i < 1000; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, NULL);
    if (child == NULL) continue;
    PrintTree(child, depth + 1);
    g_object_unref(child);
  }
}

static AtspiAccessible* FindByName(AtspiAccessible* node, const char* wanted, int depth) {
  if (depth > 40) return NULL;
  gchar* name = atspi_accessible_get_name(node, NULL);
  const gboolean match = name != NULL && strcmp(name, wanted) == 0;
  g_free(name);
  if (match) return g_object_ref(node);
  if (IsRowContainer(atspi_accessible_get_role(node, NULL))) return NULL;
  const gint children = atspi_accessible_get_child_count(node, NULL);
  for (gint i = 0; i < children && i < 1000; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, NULL);
    if (child == NULL) continue;
    AtspiAccessible* found = FindByName(child, wanted, depth + 1);
    g_object_unref(child);
    if (found != NULL) return found;
  }
  return NULL;
}

/* Counts the events; of an object that took the focus, prints
 * "focus NAME" as a screen reader would announce it. */
static void OnEvent(AtspiEvent* event, void* data) {
  (void)data;
  ++g_events;
  if (strcmp(event->type, "object:state-changed:focused") == 0 && event->detail1 == 1 &&
      event->source != NULL) {
    gchar* name = atspi_accessible_get_name(event->source, NULL);
    printf("focus %s\n", name ? name : "");
    fflush(stdout);
    g_free(name);
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

struct Reading {
  AtspiAccessible* lists[kMaxLists];
  const char* names[kMaxLists];
  gboolean follow[kMaxLists];
  gint read[kMaxLists];  /* children whose names were read, when following */
  int count;
  int tick, ticks;
  GMainLoop* loop;
};


/* Reads a child's name (into *name if given, to be freed); returns the
 * slowest of the two calls in µs. */
static gint64 ReadName(AtspiAccessible* list, gint index, gchar** name) {
  if (index < 0) return 0;
  gint64 start = NowUs();
  AtspiAccessible* child = atspi_accessible_get_child_at_index(list, index, NULL);
  gint64 slowest = NowUs() - start;
  if (child == NULL) return slowest;
  start = NowUs();
  gchar* read = atspi_accessible_get_name(child, NULL);
  if (NowUs() - start > slowest) slowest = NowUs() - start;
  if (name != NULL) {
    *name = read;
  } else {
    g_free(read);
  }
  g_object_unref(child);
  return slowest;
}

static gboolean OnTick(gpointer data) {
  struct Reading* r = data;
  for (int i = 0; i < r->count; ++i) {
    /* A cache would answer from memory: every call goes to the application. */
    atspi_accessible_clear_cache(r->lists[i]);
    const gint64 start = NowUs();
    const gint count = atspi_accessible_get_child_count(r->lists[i], NULL);
    gint64 slowest = NowUs() - start;
    gint64 call = ReadName(r->lists[i], count / 2, NULL);
    if (call > slowest) slowest = call;
    gchar* last = NULL;
    call = ReadName(r->lists[i], count - 1, &last);
    if (call > slowest) slowest = call;
    if (r->read[i] > count) r->read[i] = 0; /* the list was cleared */
    for (gint n = 0; r->follow[i] && r->read[i] < count && n < 1000; ++n, ++r->read[i]) {
      call = ReadName(r->lists[i], r->read[i], NULL);
      if (call > slowest) slowest = call;
    }
    printf("tick %d %s %d %.3f %ld %s\n", r->tick, r->names[i], count, slowest / 1000.0,
           g_events, last ? last : "");
    g_free(last);
  }
  fflush(stdout);
  if (++r->tick >= r->ticks) {
    g_main_loop_quit(r->loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

static gboolean OnInputClosed(gint fd, GIOCondition condition, gpointer data) {
  (void)condition;
  char buffer[64];
  if (read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
  g_main_loop_quit(((struct Reading*)data)->loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "names") != 0 && strcmp(argv[1], "read") != 0) ||
      (strcmp(argv[1], "read") == 0 && (argc < 6 || argc - 5 > kMaxLists))) {
    fprintf(stderr, "usage: %s names APP | read APP TICKS PERIOD_MS LIST...\n", argv[0]);
    return 2;
  }
  if (atspi_init() < 0) {
    fprintf(stderr, "atspi_reader: cannot reach the accessibility bus\n");
    return 1;
  }
  const gboolean reading = strcmp(argv[1], "read") == 0;
  AtspiEventListener* listener = NULL;
  if (reading) {
    /* A listener makes the application send these events at all. */
    listener = atspi_event_listener_new(OnEvent, NULL, NULL);
    atspi_event_listener_register(listener, "object:children-changed", NULL);
    atspi_event_listener_register(listener, "object:state-changed", NULL);
  }
  AtspiAccessible* app = FindApp(argv[2]);
  if (app == NULL) {
    fprintf(stderr, "atspi_reader: no application named %s\n", argv[2]);
    return 1;
  }
  if (!reading) {
    PrintTree(app, 0);
    g_object_unref(app);
    return 0;
  }

  struct Reading r = {0};
  r.ticks = atoi(argv[3]);
  const int period = atoi(argv[4]);
  if (r.ticks <= 0 || period <= 0) return 2;
  for (int i = 5; i < argc; ++i) {
    const gboolean follow = argv[i][0] == '+';
    const char* name = argv[i] + (follow ? 1 : 0);
    AtspiAccessible* list = NULL;
    for (int attempt = 0; attempt < kFindTries && list == NULL; ++attempt) {
      list = FindByName(app, name, 0);
      if (list == NULL) g_usleep(kFindPeriodMs * 1000);
    }
    if (list == NULL) {
      fprintf(stderr, "atspi_reader: no list named %s\n", name);
      return 1;
    }
    r.lists[r.count] = list;
    r.names[r.count] = name;
    r.follow[r.count] = follow;
    ++r.count;
  }
  r.loop = g_main_loop_new(NULL, FALSE);
  g_unix_fd_add(STDIN_FILENO, G_IO_IN | G_IO_HUP, OnInputClosed, &r);
  g_timeout_add(period, OnTick, &r);
  printf("ready\n");
  fflush(stdout);
  g_main_loop_run(r.loop);
  for (int i = 0; i < r.count; ++i) g_object_unref(r.lists[i]);
  g_object_unref(app);
  g_object_unref(listener);
  return 0;
}
