// Where stores meet without importing one another: a store that has something to tell emits a
// typed event here, and a store that cares subscribes once, when its module loads. A handler
// reaches its own store through the active Pinia, as a direct call would.

export interface StoreEvents {
  /**
   * A scan's result was stored as a saved scan: the id of its session when this page
   * installed the result, null for a scan that finished in the background.
   */
  scanSaved: { sessionId: string | null };
}

export type StoreEventName = keyof StoreEvents;
type Handler<K extends StoreEventName> = (payload: StoreEvents[K]) => void;

// Each list holds handlers of its own event only (`on` sees to it).
const handlers = new Map<StoreEventName, Handler<never>[]>();

export const storeEvents = {
  on<K extends StoreEventName>(name: K, handler: Handler<K>): void {
    handlers.set(name, [...(handlers.get(name) ?? []), handler as Handler<never>]);
  },
  /** Calls every handler of the event, in the order they were added. */
  emit<K extends StoreEventName>(name: K, payload: StoreEvents[K]): void {
    for (const handler of handlers.get(name) ?? []) (handler as Handler<K>)(payload);
  },
};
