#!/usr/bin/env python3
"""Inputs of the benchmarks, generated deterministically (a fixed seed), so every run and every
machine measures the same bytes.

  make_data.py answer FILE MEGABYTES     an order-list envelope whose data is about that size
  make_data.py typed LOGIN CREATED MB    a login answer and an order-creation answer of about
                                         that size each
  make_data.py sessions FILE COUNT BASE  a session file with COUNT sessions, BASE among them
  make_data.py order FILE ITEMS          an order document with ITEMS items
"""

import json
import random
import sys

PROVINCES = [
    ("广东省;深圳市;南山区;粤海街道", "高新南七道 1 号 101 室"),
    ("北京市;北京市;朝阳区;建外街道", "建国门外大街 1 号"),
    ("上海市;上海市;浦东新区;陆家嘴街道", "世纪大道 100 号 8 楼"),
    ("浙江省;杭州市;西湖区;灵隐街道", "天竺路 3 号"),
]
GOODS = [
    (100101, "金龙鱼 菜籽油 1.8L", "瓶", "25.90"),
    (100102, "福临门 大米 5kg", "袋", "39.90"),
    (100203, "蒙牛 纯牛奶 250ml×24", "箱", "59.00"),
    (100304, "海天 生抽 500ml", "瓶", "9.80"),
    (100405, "鲜鸡蛋 30 枚", "盒", "23.50"),
    (100506, "散装苹果（按公斤）", "kg", "12.60"),
]
STATUSES = ["PENDING_SORTING", "SORTING", "SHIPPED", "DELIVERED", "CANCELLED"]
RECONCILE = ["PENDING", "RECONCILED", "FAILED"]


def money(cents):
    return "%d.%02d" % (cents // 100, cents % 100)


def make_order(rng, n):
    day = "2026-12-%02d" % (1 + n % 28)
    stamp = "%s %02d:%02d:%02d" % (day, n % 24, n % 60, (n * 7) % 60)
    compact = day.replace("-", "")
    fulfillments, bills = [], []
    goods_total = 0
    freight_total = 0
    for f in range(1 + rng.randrange(3)):
        number = "xsd-%s-%06d-%d" % (compact, n, f)
        items = []
        amount_sum = 0
        for _ in range(1 + rng.randrange(4)):
            gid, name, unit, price = rng.choice(GOODS)
            count = 1 + rng.randrange(20)
            cents = int(price.replace(".", "")) * count
            amount_sum += cents
            items.append({
                "gId": gid,
                "name": name,
                "unit": unit,
                "quantity": str(count),
                "unitPrice": price,
                "amount": money(cents),
                "surchargeAmount": "0.00",
                # A measured weight: a number with a fraction, printed the same by both sides.
                "weightKg": rng.choice([0.5, 1.25, 2.75, 18.5, 0.125]),
            })
        freight = 600 + rng.randrange(1000)
        goods_total += amount_sum
        freight_total += freight
        logistics = []
        if rng.random() < 0.5:
            logistics.append({
                "carrier": "Mibu配送",
                "trackingNumber": "MB%012d" % (n * 10 + f),
                "events": [
                    {"at": stamp, "text": "已揽收", "ok": True},
                    {"at": stamp, "text": "运输中\t(干线)", "ok": True},
                ],
            })
        fulfillments.append({
            "orderId": 990000000 + n * 10 + f,
            "orderNumber": number,
            "fulfillmentStatus": rng.choice(STATUSES),
            "warehouseCode": "WH-SZ",
            "warehouseName": "深圳中心仓",
            "goodsAmount": money(amount_sum),
            "freightAmount": money(freight),
            "items": items,
            "logistics": logistics,
        })
        bills.append({
            "freightBillNumber": "yfd-%s-%06d-%d" % (compact, n, f),
            "orderNumber": number,
            "amount": money(freight),
            "baseFreight": money(freight),
            "surchargeAmount": "0.00",
        })
    area, detail = rng.choice(PROVINCES)
    remark = None
    if n % 5 == 0:
        # Quotes, a backslash, a line break and an escaped character: the escaped path.
        remark = "请\"工作日\"送货\\谢谢\n备注 %d \u00e9" % n
    return {
        "tradeOrderKey": "TO%s%06d" % (compact, n),
        "topOrderId": 880000000 + n,
        "topOrderNumber": "xszd-%s-%06d" % (compact, n),
        "upstreamOrderNo": "PARTNER-%s%06d-%08x" % (compact, n, rng.getrandbits(32)),
        "reconcileStatus": rng.choice(RECONCILE),
        "failureMessage": None,
        "submittedAt": stamp,
        "createdAt": stamp,
        "updatedAt": stamp,
        "splitCount": len(fulfillments),
        "remark": remark,
        "receiver": {
            "receivingId": 5000001 + n % 7,
            "receivingArea": area,
            "detailAddress": detail,
            "consignee": "张三",
            "phone": "138%08d" % n,
        },
        "summary": {
            "goodsPayableAmount": money(goods_total),
            "freightAmount": money(freight_total),
            "discountAmount": "0.00",
            "netPayableAmount": money(goods_total + freight_total),
            "returnGoodsAmount": "0.00",
            "returnFreightAmount": "0.00",
        },
        "fulfillmentOrders": fulfillments,
        "freightBills": bills,
        "paid": n % 3 != 0,
    }


def answer(path, megabytes):
    """The gateway's compact envelope around an order list, members in the gateway's order."""
    rng = random.Random(20261216)
    target = int(megabytes * 1_000_000)
    orders, size, n = [], 0, 0
    while size < target:
        order = make_order(rng, n)
        size += len(json.dumps(order, ensure_ascii=False, separators=(",", ":")).encode()) + 1
        orders.append(order)
        n += 1
    data = {"items": orders, "total": len(orders), "page": 1, "pageSize": len(orders),
            "hasMore": False, "nextCursor": None}
    envelope = {"success": True, "code": "OK", "message": "成功", "requestId": "bench-1",
                "data": data}
    text = json.dumps(envelope, ensure_ascii=False, separators=(",", ":"))
    # The remarks' "é" as a \\u escape: the reader must resolve those too.
    text = text.replace("\u00e9", "\\u00e9")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def typed(login_path, created_path, megabytes):
    """The two answers read into records, each about that size: the login's data with one large
    extra member (orders as the order list has them), and a created order whose fulfilment list
    holds the sub-orders of as many orders."""
    rng = random.Random(20261217)
    target = int(megabytes * 1_000_000)
    orders, sub_orders, size, n = [], [], 0, 0
    while size < target:
        order = make_order(rng, n)
        size += len(json.dumps(order, ensure_ascii=False, separators=(",", ":")).encode()) + 1
        orders.append(order)
        n += 1
    login = {"code": 0, "errMsg": None,
             "data": {"token": "bench-login-token", "id": 100001, "chnl": "OPEN_API",
                      "tokenVersion": 1, "idleTimeoutSeconds": 1800,
                      "absoluteExpiresAt": 4102444800000, "orders": orders}}
    created = dict(orders[0])
    created["fulfillmentOrders"], created["freightBills"] = [], []
    size = 0
    while size < target:
        order = make_order(rng, n)
        for f in order["fulfillmentOrders"] + order["freightBills"]:
            size += len(json.dumps(f, ensure_ascii=False, separators=(",", ":")).encode()) + 1
        created["fulfillmentOrders"] += order["fulfillmentOrders"]
        created["freightBills"] += order["freightBills"]
        n += 1
    created["splitCount"] = len(created["fulfillmentOrders"])
    envelope = {"success": True, "code": "OK", "message": "成功", "requestId": "bench-2",
                "data": created}
    for path, doc in ((login_path, login), (created_path, envelope)):
        with open(path, "w", encoding="utf-8") as f:
            f.write(json.dumps(doc, ensure_ascii=False, separators=(",", ":")))


def sessions(path, count, base):
    """The session file as the program writes it: two-space indentation, keys in byte order,
    members in declaration order, no final line break. Accounts are phone-number-like; every
    session is on the benchmark's gateway so that looking up the newest one reads them all."""
    entries = {}
    for i in range(count):
        account = "1%010d" % (3800000000 + i)
        entries[base + "::" + account] = {
            "base_url": base,
            "account": account,
            "token": "sbx%048x" % (i * 2654435761 % (1 << 190)),
            "user_id": 100001 + i,
            "channel": "OPEN_API",
            "token_version": 1,
            "idle_timeout_seconds": 1800,
            "absolute_expires_at_ms": 4102444800000,
            "updated_at_unix": 1765850000 + (i * 7919) % 100000,
        }
    store = {"version": 1, "sessions": dict(sorted(entries.items(), key=lambda kv: kv[0].encode()))}
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(store, ensure_ascii=False, indent=2))


def order(path, count):
    """An order document: items as objects and as [gId, quantity] pairs, quantities as numbers
    and as decimal texts."""
    rng = random.Random(count)
    items = []
    for i in range(count):
        gid = 100000 + rng.randrange(900000)
        if i % 4 == 0:
            items.append([gid, "%d.%d" % (1 + rng.randrange(50), rng.randrange(10))])
        elif i % 4 == 1:
            items.append({"gId": gid, "quantity": 1 + rng.randrange(99)})
        else:
            items.append({"gId": gid, "quantity": str(1 + rng.randrange(99))})
    document = {"items": items, "receivingArea": "广东省;深圳市;南山区;粤海街道",
                "detailAddress": "科技园 1 号", "consignee": "张三", "phone": "13800000000",
                "remark": "工作日送货"}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(document, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "answer":
        answer(sys.argv[2], float(sys.argv[3]))
    elif kind == "typed":
        typed(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    elif kind == "sessions":
        sessions(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif kind == "order":
        order(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("unknown kind " + kind)
