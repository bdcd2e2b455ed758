# The module's three functions as a user would write them in plain Python, statement for
# statement (the same reads through pd, the same sampling, the report's calls in the same
# order), for the benchmark to measure the native module against. A yardstick for speed only:
# its messages and traceback entries are the interpreter's, not the module's.
import os

import matplotlib.pyplot as plt
import pandas as pd


def get_train_data(log_file, scale):
    result = pd.read_csv(log_file, names=['iters', 'tm', 'lr', 'bbox_loss', 'cls_loss',
                                          'rpn_cls_loss', 'rpn_loss_bbox'])
    iters = pd.to_numeric(result['iters'].values[1::scale])
    bbox_loss = pd.to_numeric(result['bbox_loss'].values[1::scale])
    cls_loss = pd.to_numeric(result['cls_loss'].values[1::scale])
    rpn_cls_loss = pd.to_numeric(result['rpn_cls_loss'].values[1::scale])
    rpn_loss_bbox = pd.to_numeric(result['rpn_loss_bbox'].values[1::scale])
    return (iters, bbox_loss, cls_loss, rpn_cls_loss, rpn_loss_bbox)


def get_test_data(log_file, scale):
    result = pd.read_csv(log_file, names=['iters', 'tm', 'lr', 'accuracy', 'loss'])
    iters = pd.to_numeric(result['iters'].values[1::scale])
    accuracy = pd.to_numeric(result['accuracy'].values[1::scale])
    loss = pd.to_numeric(result['loss'].values[1::scale])
    return (iters, accuracy, loss)


def show_logs(train_log, test_log, scale=10):
    (train_iters, train_bbox_loss, train_cls_loss, train_rpn_cls_loss,
     train_rpn_loss_bbox) = get_train_data(train_log, scale)
    log_dir, log_name = os.path.split(train_log)
    fig = plt.figure()
    if os.path.exists(test_log):
        test_iters, accuracy, test_loss = get_test_data(test_log, scale)
        sp = fig.add_subplot(211)
        sp.set_title('{} iters vs. loss'.format(scale))
        sp.plot(train_iters, train_bbox_loss, label='train_bbox_loss')
        sp.plot(train_iters, train_cls_loss, label='train_cls_loss')
        sp.plot(test_iters, test_loss, label='test loss')
        sp.legend(loc='best')
        sp = fig.add_subplot(212)
        sp.set_title('{} iters vs. accuracy'.format(scale))
        sp.plot(test_iters, accuracy)
    else:
        sp = fig.add_subplot(111)
        sp.set_title('{} iters vs. loss'.format(scale))
        sp.plot(train_iters, train_bbox_loss, label='train_bbox_loss')
        sp.plot(train_iters, train_cls_loss, label='train_cls_loss')
        sp.legend(loc='best')
    plt.show()
    fig.savefig(os.path.join(log_dir, log_name + '.jpg'))
